// Reads arbitrary bytes as the reply rules' file. A refusal must say where:
// a line and a column inside the text. Rules that are read must be written
// back as a file that reads as the same rules, and whose writing is the same
// text again; every rule must then match and answer the input itself as a
// datagram without fault: its pattern compiles, its reply reads in its form.
//
// Input: the file's bytes.
#include "FuzzCheck.h"

#include "ui/payload/ReplyMatcher.h"
#include "ui/replyrules/ReplyRulesFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace {

void Answer(const ReplyRule& rule, std::span<const std::uint8_t> datagram) {
    const auto matcher = ReplyMatcher::Create(rule.match);
    FUZZ_CHECK(std::holds_alternative<ReplyMatcher>(matcher));
    const auto captures = std::get<ReplyMatcher>(matcher).Match(datagram);
    const auto reply = ReplyRules::ParseReply(rule);
    FUZZ_CHECK(!reply.error);
    if (!captures) {
        return;
    }
    SendContext context;
    context.random = [](std::span<std::uint8_t> bytes) { std::fill(bytes.begin(), bytes.end(), 0); };
    context.captures = *captures;
    FUZZ_CHECK(!context.captures.empty());
    reply.payload.Evaluate(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto read = ReplyRulesFile::Parse(json);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        const qsizetype lines = json.count('\n') + 1;
        FUZZ_CHECK(error->line >= 1 && error->line <= lines);
        // A column counts characters of its line, and the end of the line
        // is a place too.
        const QList<QByteArray> texts = json.split('\n');
        const qsizetype lineLength = texts[error->line - 1].size();
        FUZZ_CHECK(error->column >= 1 && error->column <= lineLength + 1);
        FUZZ_CHECK(!error->message.isEmpty());
        return 0;
    }
    const ReplyRules& rules = std::get<ReplyRules>(read);
    const QByteArray written = ReplyRulesFile::Format(rules);
    const auto again = ReplyRulesFile::Parse(written);
    FUZZ_CHECK(std::holds_alternative<ReplyRules>(again));
    FUZZ_CHECK(std::get<ReplyRules>(again) == rules);
    FUZZ_CHECK(ReplyRulesFile::Format(std::get<ReplyRules>(again)) == written);
    for (const ReplyRule& rule : rules.rules()) {
        Answer(rule, std::span(data, size));
    }
    return 0;
}
