#pragma once

#include <string>
#include <vector>

namespace kova::test {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;
};

// A fresh self-signed certificate (P-256, valid from an hour ago for a day) whose subject
// alternative names are `names`: IP addresses as "IP:127.0.0.1", host names as
// "DNS:localhost". Made with libcrypto at run time; empty texts on failure.
TlsIdentity make_self_signed_identity(const std::vector<std::string>& names = {"IP:127.0.0.1",
                                                                               "DNS:localhost"});

} // namespace kova::test
