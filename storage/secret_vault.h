#pragma once

#include "secret_sealer.h"

#include <QString>

#include <functional>

#include <memory>
#include <mutex>
#include <string>

namespace kova {

// Obtains the key that seals stored secrets, once, and keeps it for its own life. The key
// lives in the platform's credential store; where none answers, in a file that only the user
// can read, in the user's configuration directory. Safe for several threads.
class SecretVault {
public:
    enum class Source { none, credential_store, key_file };

    // One answer of the credential store.
    struct StoreAnswer {
        enum Kind {
            ok,
            not_found, // the store answered: it holds no key
            timed_out, // no answer in time
            denied,    // locked, or access refused
            failed     // any other error, including no store to reach at all
        } kind = failed;
        std::string data;
        QString reason;
    };

    // The platform's credential store, or a stand-in for it.
    class CredentialStore {
    public:
        virtual ~CredentialStore() = default;
        virtual StoreAnswer read(int timeout_ms) = 0;
        virtual StoreAnswer write(const std::string& key, int timeout_ms) = 0;
    };

    struct Options {
        bool use_credential_store = true;
        // Empty: "KOVA Client Pro" in the user's configuration directory.
        QString config_dir;
        // How long one credential-store call may take before the key file is used instead.
        int timeout_ms = 5000;
        // Null: the platform's own.
        std::shared_ptr<CredentialStore> credential_store;
    };

    SecretVault();
    explicit SecretVault(Options options);

    // key_size bytes, or "" when no key could be had. The first call may wait for the
    // credential store, but never on the calling thread's event loop.
    std::string key();
    Source source();
    // A sealer with this vault's key.
    std::shared_ptr<SecretSealer> make_sealer();

    QString config_dir() const;
    QString key_file_path() const;
    // Present once the credential store has held this folder's key: from then on a store that
    // fails to answer may be keeping it, so no other key is made in its place.
    QString store_mark_path() const;

    static QString service_name(); // the credential store's service
    static QString key_name();     // the entry under that service, and the key file's name

private:
    void obtain_locked();
    void from_key_file_locked(const std::string& fresh_key, const QString& reason);
    enum class StoreOutcome { key, no_key_anywhere, use_key_file };
    StoreOutcome from_credential_store_locked(const std::string& fresh_key, QString& reason);
    void mark_store_used_locked();

    Options options_;
    std::mutex mutex_;
    bool obtained_ = false;
    std::string key_;
    Source source_ = Source::none;
};

// The sealer of the whole process, made at the first call with a SecretVault on the user's
// own credential store and configuration directory (the data folder, when one is set). The
// first call may wait for the store.
std::shared_ptr<SecretSealer> default_secret_sealer();
// Starts making it on a thread of its own, so that nobody waits later for a credential store
// that asks the user to unlock or create a keyring; `done`, when given, runs on that thread
// once the sealer is there.
void prepare_default_secret_sealer(std::function<void()> done = {});
// Whether default_secret_sealer() answers at once.
bool default_secret_sealer_ready();
// How that sealer is made, when set before its first use: tests hand in a vault on a
// credential store of their own.
void replace_default_secret_sealer_maker(std::function<std::shared_ptr<SecretSealer>()> maker);

} // namespace kova
