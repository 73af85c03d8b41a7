#include "user_book.h"

#include "storage/log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>

namespace kova::demo {

namespace {

std::string trimmed(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

} // namespace

UserBook::UserBook(QString path) : path_(std::move(path)) {
    QFile f(path_);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly)) {
        log_line("DEMO: Cannot read the users file " + f.fileName() +
                 "; starting with no signed-up users.");
        return;
    }
    const QByteArray text = f.readAll();
    const auto parsed = parse_json(std::string_view(text.constData(), std::size_t(text.size())));
    if (!parsed || !parsed->is_object() || !parsed->contains("users") ||
        !parsed->at("users").is_object()) {
        log_line("DEMO: The users file " + f.fileName() +
                 " is not readable JSON; starting with no signed-up users.");
        return;
    }
    users_ = parsed->at("users");
}

std::string UserBook::password_hash(const std::string& salt, const std::string& password) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(salt + password),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

UserBook::Outcome UserBook::sign_up(const std::string& mobile_in, const std::string& name_in,
                                    const std::string& broker_in, const std::string& password) {
    const std::string mobile = trimmed(mobile_in);
    const std::string name = trimmed(name_in);
    const std::string broker = trimmed(broker_in);
    if (mobile.empty() || name.empty() || broker.empty() || trimmed(password).empty())
        return {false, "All fields are required.", {}};
    if (broker != "SHAREKHAN" && broker != "ANGELONE")
        return {false, "Unknown broker: " + broker + ".", {}};
    if (mobile == kDemoMobile || users_.contains(mobile))
        return {false, "Mobile number is already registered.", {}};

    const std::string salt = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    Json record = Json::object();
    record["name"] = name;
    record["broker"] = broker;
    record["salt"] = salt;
    record["password_sha256"] = password_hash(salt, password);
    users_[mobile] = std::move(record);
    if (!save()) {
        users_.erase(mobile);
        return {false, "The demo server could not store the account.", {}};
    }
    return {true, "Registration successful. Please log in.", {mobile, name, broker}};
}

UserBook::Outcome UserBook::log_in(const std::string& mobile_in,
                                   const std::string& password) const {
    const std::string mobile = trimmed(mobile_in);
    if (mobile == kDemoMobile) {
        if (password != kDemoPassword)
            return {false, "Incorrect password.", {}};
        return {true, "Login successful.", {mobile, kDemoName, kDemoBroker}};
    }
    const auto it = users_.find(mobile);
    if (mobile.empty() || it == users_.end() || !it->is_object())
        return {false, "Mobile number is not registered.", {}};
    const std::string salt = text_member(*it, "salt");
    if (password_hash(salt, password) != text_member(*it, "password_sha256"))
        return {false, "Incorrect password.", {}};
    return {
        true, "Login successful.", {mobile, text_member(*it, "name"), text_member(*it, "broker")}};
}

bool UserBook::save() const {
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        log_line("DEMO: Cannot write the users file " + path_ + ": " + f.errorString());
        return false;
    }
    const std::string text = to_file_text(Json{{"users", users_}});
    f.write(text.data(), qint64(text.size()));
    if (!f.commit()) {
        log_line("DEMO: Cannot write the users file " + path_ + ": " + f.errorString());
        return false;
    }
    return true;
}

} // namespace kova::demo
