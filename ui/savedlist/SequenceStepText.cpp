/*
 * Puts a step into words for the cells of a list, one function for each column that describes it.
 * Each function looks at which alternative the step variant holds and builds the text from that
 * alone, with no state kept between calls. The fixed words go through the translator; entry names,
 * data and destinations are inserted as they are.
 */
#include "ui/savedlist/SequenceStepText.h"

#include "ui/payload/SavedFormNames.h"

#include <QCoreApplication>

namespace SequenceStepText {

namespace {

QString Translated(const char* text) {
    return QCoreApplication::translate("SequenceStepText", text);
}

}  // namespace

QString Action(const SequenceStep& step) {
    if (std::holds_alternative<WaitStep>(step)) {
        return Translated("wait");
    }
    if (std::holds_alternative<ExpectStep>(step)) {
        return Translated("expect");
    }
    // Both an entry and a datagram of its own end here; Detail() tells them apart.
    return Translated("send");
}

QString Detail(const SequenceStep& step) {
    if (const auto* send = std::get_if<SendEntryStep>(&step)) {
        return QLatin1Char('\'') + QString::fromStdString(send->entry) + QLatin1Char('\'');
    }
    if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
        // Both values go in with one arg() call, so a "%2" inside the data stays as written.
        return Translated("%1: %2").arg(SavedFormNames::Text(written->datagram.form),
                                        QString::fromStdString(written->datagram.data));
    }
    if (const auto* wait = std::get_if<WaitStep>(&step)) {
        return Translated("%1 ms").arg(wait->milliseconds);
    }
    // The match whole, not cut short as a run's messages quote it: a list
    // cuts it to its column and shows it whole in a tooltip.
    const auto& expect = std::get<ExpectStep>(step);
    const QString text = QString::fromStdString(expect.match.text());
    const ReplyMatch::Kind kind = expect.match.kind();
    // QT_TRANSLATE_NOOP just marks the literal for the translation tools; Translated() looks it up
    // below, under the same context name.
    const char* reply = kind == ReplyMatch::Kind::HexPrefix
                            ? QT_TRANSLATE_NOOP("SequenceStepText", "a reply starting with %1 within %2 ms")
                        : kind == ReplyMatch::Kind::Regex
                            ? QT_TRANSLATE_NOOP("SequenceStepText", "a reply matching '%1' within %2 ms")
                            : QT_TRANSLATE_NOOP("SequenceStepText", "a reply containing '%1' within %2 ms");
    return Translated(reply).arg(text).arg(expect.withinMs);
}

QString To(const SequenceStep& step) {
    const auto* written = std::get_if<SendDatagramStep>(&step);
    // The pointer is tested first because it is null for each step that is not a datagram.
    return written != nullptr && written->to ? QString::fromStdString(written->to->ToString()) : QString();
}

}  // namespace SequenceStepText
