#pragma once

#include "core/base/TrafficCounters.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>

class StatusField;

// The terminal window's status area, in the place of the template's status
// line. From left to right: the window's message (where the terminal
// listens, or why not, or why a send failed), short indicators (the view
// held, a recording), and the socket's counters in a field that never
// narrows while they count. Every field shows as much of its fact as fits,
// in a shorter form if need be, and holds the whole in its tooltip; nothing
// is drawn outside the area. The message comes first: the others take room
// for their whole texts only once it shows whole.
class StatusArea : public QWidget {
    Q_OBJECT
public:
    // The indicators, in the order they stand.
    enum class Indicator { Held, Recording };
    static constexpr std::size_t IndicatorCount = 2;

    static constexpr const char* HeldNotice = QT_TR_NOOP("View held: Ctrl+End follows");

    explicit StatusArea(QWidget* parent = nullptr);

    // brief, if any, is shown when the message does not fit whole. Whether
    // the message changed.
    bool SetMessage(const QString& message, const QString& brief = QString());
    // Nothing while there is no socket.
    void SetCounters(const std::optional<TrafficCounters>& counters);
    void SetHeld(bool held);
    // "recording to NAME (n datagrams)" while recording, why the last
    // recording stopped once it has, else empty.
    void SetRecording(const QString& status, bool recording);
    // Forms of a fact, whole first; none hides the indicator.
    void SetIndicator(Indicator indicator, const QStringList& forms);

    // Every fact in full: the held notice, the message, the counters, the
    // recording.
    QString text() const;

    StatusField* messageField() const { return message_; }
    StatusField* countersField() const { return counters_; }
    StatusField* indicatorField(Indicator indicator) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Arrange();
    // The room between two fields.
    int Gap() const;
    // In the order they stand.
    std::array<StatusField*, IndicatorCount + 2> fields() const;

    StatusField* message_;
    StatusField* counters_;
    std::array<StatusField*, IndicatorCount> indicators_{};
    // The widest each of the counters' two forms has been since they
    // appeared.
    std::array<int, 2> countersFloor_{};
};
