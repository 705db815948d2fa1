/*
 * Keeps the list of wanted multicast groups and, while a socket is attached, the memberships held
 * on it. The list is read from the settings at construction and replaced as a whole when the
 * dialog is accepted; memberships_ is null whenever no socket is attached, so the code that uses
 * it checks first. Attaching, editing the list and the periodic interface check each change the
 * memberships, then give the outcomes to the window's passing message and rebuild the lasting
 * status fact. Detach has to come before the socket goes.
 */
#include "ui/terminal/TerminalGroups.h"

#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalLogging.h"
#include "ui/terminal/MulticastGroupsDialog.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalDialog.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <set>
#include <variant>

namespace {

// Zero takes the plural, "0 groups". The singular text has no %1, so it is returned without arg().
// Callers wrap both literals in QT_TR_NOOP, because tr() on a variable gives the translation tools
// nothing to collect.
QString Counted(std::size_t count, const char* one, const char* many) {
    return count == 1 ? TerminalGroups::tr(one) : TerminalGroups::tr(many).arg(count);
}

// "239.1.2.3@eth1", "232.1.1.1 from 10.0.0.2@eth1".
QString Membership(const MulticastGroup& group, const GroupMemberships::Membership& membership) {
    QString text = QString::fromStdString(group.group.ToDotted());
    if (membership.source) {
        text = TerminalGroups::tr("%1 from %2").arg(text, QString::fromStdString(membership.source->ToDotted()));
    }
    return text + QLatin1Char('@') + membership.network.name;
}

}  // namespace

// Only reads the list: nothing is joined and the timer stays stopped until Attach brings a socket.
TerminalGroups::TerminalGroups(TerminalDialog* window, LineEdit* buffer, const SettingsStore& settings,
                               InterfaceLister interfaces)
    : QObject(window),
      window_(window),
      settings_(settings),
      interfaces_(std::move(interfaces)),
      openAction_(new QAction(tr("Multicast Groups\u2026"), this)) {
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    openAction_->setShortcutContext(Qt::WindowShortcut);
    // The shortcut works only once the action belongs to a widget; the context menu gets the
    // action only when it is about to show.
    window->addAction(openAction_);
    connect(openAction_, &QAction::triggered, this, &TerminalGroups::OpenDialog);
    connect(buffer, &LineEdit::contextMenuAboutToShow, this, &TerminalGroups::AddMenu);
    interfaceCheck_.setInterval(InterfaceCheckMs);
    connect(&interfaceCheck_, &QTimer::timeout, this, &TerminalGroups::RefreshInterfaces);
    Load();
}

TerminalGroups::~TerminalGroups() = default;

// An entry that does not parse is logged and skipped, and the rest still load. Nothing is written
// back here, so a bad entry stays in the settings until SetGroups next saves the list.
void TerminalGroups::Load() {
    const auto stored = settings_.LoadMulticastGroups();
    if (!stored) {
        qCWarning(lcTerminal, "[Options] MulticastGroups is no list of groups; no group is joined");
        return;
    }
    for (const QString& written : *stored) {
        // Needs a name of its own: the string_view given to Parse points into these bytes.
        const QByteArray bytes = written.toUtf8();
        auto parsed =
            MulticastGroup::Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (const auto* error = std::get_if<MulticastGroup::ParseError>(&parsed)) {
            qCWarning(lcTerminal, "[Options] MulticastGroups: %s; it is not joined",
                      qUtf8Printable(GroupMemberships::ProblemText(*error, written)));
            continue;
        }
        auto& group = std::get<MulticastGroup>(parsed);
        // A repeated entry is dropped and the first keeps its place, so Attach joins each loaded
        // group once.
        if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) {
            groups_.push_back(std::move(group));
        }
    }
}

void TerminalGroups::AddMenu(QMenu* menu) {
    menu->addSeparator();
    menu->addAction(openAction_);
}

void TerminalGroups::Attach(TerminalSocket& socket) {
    memberships_ = std::make_unique<GroupMemberships>(socket, interfaces_);
    std::vector<GroupMemberships::Outcome> refused;
    for (const MulticastGroup& group : groups_) {
        // One group can give several outcomes, and only the failures are kept for the message.
        for (auto& outcome : memberships_->Join(group)) {
            if (outcome.failure) {
                refused.push_back(std::move(outcome));
            }
        }
    }
    // Where the terminal listens stays the message unless a join failed.
    Say(refused);
    ShowMembership();
    if (!groups_.empty()) {
        interfaceCheck_.start();
    }
}

void TerminalGroups::Detach() {
    // Stopped along with the memberships, as there is nothing to refresh without a socket. The
    // groups themselves stay in groups_ for the next Attach.
    interfaceCheck_.stop();
    memberships_.reset();
    ShowMembership();
}

// Works on the difference between the old and new lists: going from A, B to B, C leaves A, joins C
// and does not disturb B. Leaving comes first, so the socket need not hold both lists at once.
// With no socket only the list and the settings change, and Attach joins the groups later.
void TerminalGroups::SetGroups(std::vector<MulticastGroup> groups) {
    std::vector<GroupMemberships::Outcome> outcomes;
    if (memberships_) {
        for (const MulticastGroup& group : groups_) {
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                const auto left = memberships_->Leave(group);
                outcomes.insert(outcomes.end(), left.begin(), left.end());
            }
        }
        for (const MulticastGroup& group : groups) {
            if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) {
                const auto joined = memberships_->Join(group);
                outcomes.insert(outcomes.end(), joined.begin(), joined.end());
            }
        }
    }
    // Must follow both loops, which compare against the old list.
    groups_ = std::move(groups);
    QStringList written;
    for (const MulticastGroup& group : groups_) {
        written << QString::fromStdString(group.ToString());
    }
    settings_.SaveMulticastGroups(written);
    // The check runs only with both a socket and at least one group; emptying the list stops it.
    if (memberships_ && !groups_.empty()) {
        interfaceCheck_.start();
    } else {
        interfaceCheck_.stop();
    }
    Say(outcomes);
    ShowMembership();
}

void TerminalGroups::RefreshInterfaces() {
    if (!memberships_) {
        return;
    }
    const auto outcomes = memberships_->Refresh();
    // No outcomes means no interface change to report, so the message and the status fact are left
    // as they are.
    if (!outcomes.empty()) {
        Say(outcomes);
        ShowMembership();
    }
}

void TerminalGroups::OpenDialog() {
    // The membership texts are worked out once, as the dialog opens, from the same groups_ it is
    // given.
    auto* dialog = new MulticastGroupsDialog(groups_, Memberships(), window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog can still be read here: accepted is emitted before the deferred deletion that
    // WA_DeleteOnClose asks for. Cancelling changes nothing.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { SetGroups(dialog->groups()); });
    dialog->open();
}

void TerminalGroups::Say(const std::vector<GroupMemberships::Outcome>& outcomes) {
    // An empty list leaves the window's current message standing.
    if (outcomes.empty()) {
        return;
    }
    QStringList texts;
    for (const auto& outcome : outcomes) {
        texts << outcome.Text();
    }
    window_->ShowStatus(texts.join(QStringLiteral("; ")));
}

QStringList TerminalGroups::Memberships() const {
    // Entry i belongs to groups_[i], so each group must add exactly one entry, even if it is
    // joined nowhere. A group joined on eth0 and refused elsewhere gives one entry of two text
    // lines.
    QStringList lines;
    for (const MulticastGroup& group : groups_) {
        QStringList where;
        if (memberships_) {
            for (const auto& held : memberships_->held()) {
                if (held.group != group) {
                    continue;
                }
                for (const auto& membership : held.memberships) {
                    where << tr("joined on %1").arg(membership.network.name);
                }
                for (const auto& refusal : held.refusals) {
                    where << refusal.Text();
                }
            }
        }
        lines << (where.isEmpty() ? tr("not joined: not listening") : where.join(QLatin1Char('\n')));
    }
    return lines;
}

// Builds the wordings from fullest to shortest. Two groups joined across eth0 and eth1 with one
// refusal give "member of 2 groups on 2 interfaces; 1 join refused", then the same without the
// refusal, then "2 groups". The tooltip opens with the fullest. With no groups the fact is
// cleared.
void TerminalGroups::ShowMembership() {
    StatusArea& status = window_->statusArea();
    if (groups_.empty()) {
        status.SetFact(StatusArea::Fact::Groups, {});
        return;
    }
    std::size_t joinedGroups = 0;
    // A set, so that two groups joined on the same interface count it once.
    std::set<QString> interfaces;
    QStringList tip;
    QStringList refusals;
    if (memberships_) {
        for (const auto& held : memberships_->held()) {
            // A group counts once however many interfaces it is joined on, and not at all if every
            // join was refused.
            joinedGroups += held.memberships.empty() ? 0 : 1;
            for (const auto& membership : held.memberships) {
                interfaces.insert(membership.network.name);
                tip << Membership(held.group, membership);
            }
            for (const auto& refusal : held.refusals) {
                refusals << refusal.Text();
            }
        }
    }
    const QString member = tr("member of %1 on %2")
                               .arg(Counted(joinedGroups, QT_TR_NOOP("1 group"), QT_TR_NOOP("%1 groups")),
                                    Counted(interfaces.size(), QT_TR_NOOP("1 interface"), QT_TR_NOOP("%1 interfaces")));
    const QString brief = Counted(joinedGroups, QT_TR_NOOP("1 group"), QT_TR_NOOP("%1 groups"));
    QStringList forms;
    if (!refusals.isEmpty()) {
        forms << tr("%1; %2").arg(member, Counted(static_cast<std::size_t>(refusals.size()),
                                                  QT_TR_NOOP("1 join refused"), QT_TR_NOOP("%1 joins refused")));
    }
    forms << member << brief;
    if (!memberships_) {
        // Replaces the counts, which would otherwise read as a member of 0 groups.
        forms = QStringList{tr("groups not joined: not listening"), tr("groups not joined")};
    }
    tip << refusals;
    status.SetFact(StatusArea::Fact::Groups, forms, forms.first() + QLatin1Char('\n') + tip.join(QLatin1Char('\n')));
}
