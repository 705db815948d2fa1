#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/payload/PayloadTemplate.h"
#include "ui/endpoint/HostLookup.h"
#include "ui/savedlist/SavedListStore.h"
#include "ui/savedlist/SequenceRunner.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class LineEdit;
class QAction;
class QMenu;
class SavedDatagramsWindow;
class SendBufferForm;
class TerminalDialog;

// The saved list as the terminal window uses it: the "Saved Datagrams"
// window and "Save to List..." in the send buffer's menu, Ctrl+1 to Ctrl+9
// for the first nine entries, and the sends and runs they start. Everything
// goes out from the terminal's socket, recorded and counted as "Send" is; a
// sequence's expects see what arrives there. {seq} counts each datagram
// entry's sends since the window opened, and a run's own sends.
class SavedDatagrams : public QObject {
    Q_OBJECT
public:
    SavedDatagrams(TerminalDialog* window, LineEdit* buffer, SendBufferForm* form, QAction* stopAction,
                   const QString& listPath);
    ~SavedDatagrams() override;

    SavedListStore& store() { return store_; }
    QAction* openAction() const { return openAction_; }
    QAction* saveToListAction() const { return saveToListAction_; }
    // Opens the window, or brings it to the front.
    SavedDatagramsWindow& ShowWindow();
    // nullptr until it was first opened.
    SavedDatagramsWindow* window() const { return listWindow_; }
    const SequenceRunner& runner() const { return runner_; }

    // Sends the entry at index, or runs it when it is a sequence.
    void SendEntry(std::size_t index);
    // Repeats the datagram entry at index every intervalMs, count times, or
    // runs the sequence count times; count 0 is until stopped.
    void RepeatEntry(std::size_t index, std::int64_t intervalMs, std::uint64_t count);
    // The runs' log, as the window's pane shows it: the latest lines.
    const std::deque<QString>& log() const { return log_; }
    // A run goes on, or a send or run waits for a host name.
    bool isBusy() const { return runner_.isRunning() || waiting_.has_value(); }
    // Ends the run or the lookup at the user's word; how it ended, for the
    // status line, or nothing when none went on.
    std::optional<QString> Stop();

    // How long a host name may take to resolve before the send or run
    // that needs it is given up.
    static constexpr int LookupWaitMs = HostLookup::DefaultWaitMs;

signals:
    // A run or a lookup started or ended.
    void busyChanged();

private:
    // A datagram entry's send or a sequence's run, by the entry's name,
    // waiting for the host names it sends to.
    struct Repeat {
        std::int64_t intervalMs = 0;
        std::uint64_t count = 0;
    };
    struct Waiting {
        QString entry;
        bool run = false;
        // A run's passes, 0 until stopped.
        std::uint64_t passes = 1;
        // A datagram's repeat.
        std::optional<Repeat> repeat;
    };

    void AddMenu(QMenu* menu);
    // Sends, repeats or runs the entry at index, once its host names are
    // looked up.
    void Request(std::size_t index, std::uint64_t passes, std::optional<Repeat> repeat);
    void AppendLog(const QString& line);
    void SaveBuffer();
    // Looks up the names among the destinations, if any, then sends or runs.
    void AfterLookup(const Waiting& waiting, const std::vector<std::optional<HostAndPort>>& destinations);
    void Go(const Waiting& waiting);
    void OnLookupFailed(const QString& host, const QString& reason);
    // A send or run waiting for a name is given up, and the status line
    // says why after the entry's name.
    void StopLookup(const QString& why);
    // The entry that waited for a name, now given up, if one did.
    std::optional<QString> AbortLookup();
    QString StopKeys() const;
    void SendDatagramEntry(const SavedEntry& entry);
    void RepeatDatagramEntry(const SavedEntry& entry, const Repeat& repeat);
    // Where a send goes: the terminal's address and port (nothing), or the
    // entry's "to", a name as it was last looked up; why not.
    std::variant<std::optional<Ipv4Endpoint>, QString> Destination(const std::optional<HostAndPort>& to);
    std::variant<std::int64_t, QString> SendOutgoing(const SequenceRunner::Outgoing& outgoing);
    void ShowRunProgress(const SequenceRunner::Progress& progress);
    void Say(const QString& text);

    TerminalDialog* terminal_;
    LineEdit* buffer_;
    SendBufferForm* form_;
    QAction* stopAction_;
    SavedListStore store_;
    // How the last run ended.
    QString lastEnd_;
    // Set while the user's stop ends the run: the stop says how it ended.
    bool stopping_ = false;
    QAction* openAction_;
    QAction* saveToListAction_;
    SavedDatagramsWindow* listWindow_ = nullptr;
    SequenceRunner runner_;
    RandomBytes random_;
    // Each datagram entry's sends, by name.
    std::map<std::string, std::uint64_t> sends_;
    HostLookup lookup_;
    std::optional<Waiting> waiting_;
    // The host names looked up, each at its last lookup.
    HostLookup::Addresses addresses_;
    std::deque<QString> log_;
};
