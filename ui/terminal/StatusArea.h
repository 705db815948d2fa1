#pragma once

#include "core/base/TrafficCounters.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class StatusField;

// The terminal window's status area, in the place of the template's status
// line: a row beside "Help" and "Close", and a second row above it for when
// one does not hold every fact. Each fact has a field of its own, so that
// none pushes another out: what a run and a repeat do, what the reply rules
// answered, the window's message (where the terminal listens, or why not, or
// why a send failed), the multicast groups it is a member of, the view held, a recording, and the socket's counters,
// which never narrow while they count. The fields share the room by need
// (StatusLayout): each shows as much of its fact as fits, in a shorter form
// if need be, the least important shortened first, and holds the whole in
// its tooltip; nothing is drawn outside the area.
class StatusArea : public QWidget {
    Q_OBJECT
public:
    // The facts, in the order they stand. A new fact is one more value here
    // and one more row in the table of facts in StatusArea.cpp, which says
    // how much it matters.
    enum class Fact { Run, Repeat, Resolving, Replying, Message, Groups, Held, Recording, Counters };
    static constexpr std::size_t FactCount = 9;

    static constexpr const char* HeldNotice = QT_TR_NOOP("View held: Ctrl+End follows");

    explicit StatusArea(QWidget* parent = nullptr);

    // Forms of a fact, the whole first and shorter ones after it; none
    // empties its field. The tooltip is the whole form unless given.
    void SetFact(Fact fact, const QStringList& forms, const QString& toolTip = QString());
    // brief, if any, is shown when the message does not fit whole. Whether
    // the message changed.
    bool SetMessage(const QString& message, const QString& brief = QString());
    // Nothing while there is no socket.
    void SetCounters(const std::optional<TrafficCounters>& counters);
    void SetHeld(bool held);
    // "recording to NAME (n datagrams)" while recording, why the last
    // recording stopped once it has, else empty.
    void SetRecording(const QString& status, bool recording);

    // Every fact in full: the held notice, the message, what runs, the
    // counters, the recording.
    QString text() const;

    StatusField* field(Fact fact) const;
    StatusField* messageField() const { return field(Fact::Message); }
    StatusField* countersField() const { return field(Fact::Counters); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Arrange();
    // The room between two fields.
    int Gap() const;

    std::array<StatusField*, FactCount> fields_{};
    // The widest each of the counters' two forms has been since they
    // appeared.
    std::array<int, 2> countersFloor_{};
};
