/*
 * Turns the text of a folder setting into an absolute path and then into a folder fit for private
 * files. The work runs in two stages: a recursive text expansion that sees variables only through
 * the `Environment` it is handed, then checks and creation on disk, which start only when the
 * expansion left no error. Failures travel as text in `DataDir::error`, so a caller must test that
 * before using `path`. No state is kept between calls.
 */
#include "data_dir.h"

#include "private_file.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kova {

namespace {

// `isLetter()` accepts letters of every script; the bound of 128 keeps names to ASCII, as in a
// shell.
bool is_name_start(QChar c) {
    return c == QLatin1Char('_') || (c.unicode() < 128 && c.isLetter());
}

bool is_name_char(QChar c) {
    return is_name_start(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The length of the variable name at the start of `text`.
int name_length(const QString& text, int from) {
    int n = from;
    // The first character has the stricter test: "A1/x" gives 2, "1A" gives 0.
    while (n < text.size() && (n == from ? is_name_start(text[n]) : is_name_char(text[n])))
        ++n;
    return n - from;
}

// A relative XDG_* value comes back null, so `expand` treats it like an unset variable and takes
// the default if there is one.
QString variable(const QString& name, const Environment& env) {
    const QString value = env(name);
    if (name.startsWith(QLatin1String("XDG_")) && !value.startsWith(QLatin1Char('/')))
        return QString();
    return value;
}

QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Appends to `out`, which lets a default be expanded straight into the result. On failure `out`
// may hold the part done so far.
bool expand(const QString& text, const Environment& env, QString& out, QString& error) {
    int i = 0;
    if (text.startsWith(QLatin1Char('~'))) {
        if (text.size() > 1 && text[1] != QLatin1Char('/')) {
            error = QStringLiteral("only \"~\" or \"~/\" may start it, not ") + quoted(text);
            return false;
        }
        const QString home = env(QStringLiteral("HOME"));
        if (home.isEmpty()) {
            error = QStringLiteral("it starts with \"~\" but $HOME is not set");
            return false;
        }
        out += home;
        i = 1;
    }
    while (i < text.size()) {
        if (text[i] != QLatin1Char('$')) {
            out += text[i++];
            continue;
        }
        ++i;
        QString name;
        QString fallback; // after ":-"
        bool has_fallback = false;
        // Braces are counted so that a default may hold another variable: in "${A:-${B:-/x}}" the
        // first "}" brings the depth from 2 to 1 and the second ends the outer one.
        if (i < text.size() && text[i] == QLatin1Char('{')) {
            int depth = 1;
            int end = i + 1;
            for (; end < text.size(); ++end) {
                if (text[end] == QLatin1Char('{'))
                    ++depth;
                else if (text[end] == QLatin1Char('}') && --depth == 0)
                    break;
            }
            if (end >= text.size()) {
                error = QStringLiteral("a \"${\" is not closed");
                return false;
            }
            const QString inner = text.mid(i + 1, end - i - 1);
            name = inner.left(name_length(inner, 0));
            const QString rest = inner.mid(name.size());
            // For "A:-${B:-/x}" the name is "A" and the rest ":-${B:-/x}"; "A-x" is refused
            // because its rest lacks the colon.
            if (name.isEmpty() || (!rest.isEmpty() && !rest.startsWith(QLatin1String(":-")))) {
                error = quoted(QStringLiteral("${") + inner + QLatin1Char('}')) +
                        QStringLiteral(" is neither ${NAME} nor ${NAME:-default}");
                return false;
            }
            has_fallback = !rest.isEmpty();
            fallback = rest.mid(2);
            i = end + 1;
        } else {
            name = text.mid(i, name_length(text, i));
            if (name.isEmpty()) {
                error = QStringLiteral("a \"$\" names no variable");
                return false;
            }
            i += name.size();
        }
        const QString value = variable(name, env);
        // The value goes in as it is: a "$" or "~" inside it is not expanded again.
        if (!value.isEmpty()) {
            out += value;
        } else if (has_fallback) {
            // Expanded only when needed, so an unset variable inside an unused default is no
            // error.
            if (!expand(fallback, env, out, error))
                return false;
        } else {
            error = QLatin1Char('$') + name + QStringLiteral(" is not set");
            return false;
        }
    }
    return true;
}

// mkdir -p, each folder it makes 0700 (less the umask).
bool make_folders(const QByteArray& path, int& err) {
    for (int slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
        if (slash < 0)
            break;
    }
    return true;
}

} // namespace

Environment process_environment() {
    return [](const QString& name) {
        const QByteArray key = name.toLocal8Bit();
        return qEnvironmentVariableIsSet(key.constData()) ? qEnvironmentVariable(key.constData())
                                                          : QString();
    };
}

DataDir expand_data_dir(const QString& value, const Environment& env) {
    DataDir dir;
    QString out;
    if (!expand(value.trimmed(), env, out, dir.error)) {
        dir.path = value;
        return dir;
    }
    if (!out.startsWith(QLatin1Char('/'))) {
        dir.path = out;
        dir.error = QStringLiteral("it is not an absolute path (it may start with \"~/\" or "
                                   "\"$HOME\")");
        return dir;
    }
    // Drops "..", doubled slashes and a trailing one: "/a/../b/" becomes "/b". A trailing slash
    // would make `lstat` below follow a link instead of describing it.
    dir.path = QDir::cleanPath(out);
    return dir;
}

DataDir prepare_data_dir(const QString& value, const Environment& env) {
    DataDir dir = expand_data_dir(value, env);
    if (!dir.error.isEmpty())
        return dir;
    const QByteArray path = QFile::encodeName(dir.path);
    // Keeps the expanded path beside the reason; an `err` of 0 leaves out the system's text.
    const auto fail = [&dir](const QString& why, int err = 0) {
        dir.error = err ? why + QStringLiteral(" (") + QString::fromStdString(error_text(err)) +
                              QLatin1Char(')')
                        : why;
        return dir;
    };

    struct stat st {};
    // `lstat`, so that a link is seen as a link and its own owner can be checked. Only ENOENT
    // leads to creation.
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(QStringLiteral("it cannot be reached"), errno);
        int err = 0;
        if (!make_folders(path, err))
            return fail(QStringLiteral("it cannot be created"), err);
        // Looked at afresh, since `make_folders` also accepts a name that someone else created in
        // the meantime.
        if (::lstat(path.constData(), &st) != 0)
            return fail(QStringLiteral("it cannot be reached"), errno);
        // Exactly 0700, whatever the umask; a folder that was already there keeps its mode.
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
            ::chmod(path.constData(), 0700) == 0)
            st.st_mode = (st.st_mode & ~07777) | 0700;
    }
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid())
            return fail(QStringLiteral("it is a link that belongs to another user"));
        // Overwrites `st` with the link's target, so the checks below judge the folder itself.
        if (::stat(path.constData(), &st) != 0)
            return fail(QStringLiteral("it is a link that leads nowhere"), errno);
    }
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("it is not a folder"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("it belongs to another user"));
    // The mode as well as access(): the superuser passes access() on any folder of its own.
    if ((st.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
        return fail(QStringLiteral("it is not writable"));
    // Catches what the mode bits do not show, such as a file system mounted read-only.
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return fail(QStringLiteral("it is not writable"), errno);
    return dir;
}

} // namespace kova
