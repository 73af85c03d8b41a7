#pragma once

#include <string>

namespace kova {

// Protects the secret members of a stored record at rest. The store seals on write and
// opens on read, so that its callers only ever see plain values.
class SecretSealer {
public:
    virtual ~SecretSealer() = default;
    // The stored form of a plain value.
    virtual std::string seal(const std::string& plain) = 0;
    // The plain value of a stored one. A value that is not in the sealed form is plain text
    // from an older file and comes back unchanged; one that cannot be opened comes back
    // empty, after one log line that names `field`.
    virtual std::string open(const std::string& field, const std::string& stored) = 0;
    // Whether `seal` protects a value this run; a sealer without a key writes secrets empty.
    virtual bool can_seal() const { return true; }
};

} // namespace kova
