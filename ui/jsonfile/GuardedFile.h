#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The file a list in use is written to after every change, and whether it
// may be. A file that is there but could not be read holds what the user
// wrote, perhaps by hand with one fault in it: it is never written over
// until it is read again or the user chooses to replace it, and replacing it
// first keeps it beside, as PATH.bak.
class GuardedFile {
public:
    // What replacing the file did: where the old one is kept (empty when
    // there was none), or why it was not replaced.
    struct Replacement {
        QString keptAs;
        std::optional<QString> problem;
    };

    explicit GuardedFile(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Why the file was not read, while it was not.
    const std::optional<QString>& unread() const { return unread_; }
    void SetUnread(std::optional<QString> why) { unread_ = std::move(why); }

    // Nothing when the file may be written; else why a change is refused.
    std::optional<QString> WriteRefusal() const;
    // Keeps the file beside itself, then writes it anew by write (which
    // says why it could not). The file may be written from then on.
    Replacement Replace(const std::function<std::optional<QString>()>& write);

private:
    QString path_;
    std::optional<QString> unread_;
};
