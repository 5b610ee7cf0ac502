#include "results/junit_report.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/process_env.h"
#include "results/verdict.h"
#include "state/run_state.h"

namespace {

// The length of the valid UTF-8 sequence of an XML character beyond ASCII
// at the start of `text`, and that character in `code`; 0 when the first
// byte starts none (an overlong form, a surrogate, U+FFFE, U+FFFF or a code
// beyond U+10FFFF is none either).
std::size_t Utf8Sequence(std::string_view text, std::uint32_t& code) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xC0u) != 0x80u) {
            return 0;
        }
        code = (code << 6) | (byte(at) & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < least || surrogate || code == 0xFFFE || code == 0xFFFF || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The character that stands for the byte `byte` where the byte cannot be
// written as it is: U+10FE00 plus the byte, in UTF-8.
std::string ByteStandIn(unsigned char byte) {
    const std::uint32_t code = kByteStandInBase + byte;
    std::string out(4, '\0');
    out[0] = static_cast<char>(0xF0u | (code >> 18));
    out[1] = static_cast<char>(0x80u | ((code >> 12) & 0x3Fu));
    out[2] = static_cast<char>(0x80u | ((code >> 6) & 0x3Fu));
    out[3] = static_cast<char>(0x80u | (code & 0x3Fu));
    return out;
}

// The XML form of the ASCII byte `c`, or an empty text when it goes as it is.
std::string EscapedAscii(char c, bool attribute) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return attribute ? "&quot;" : "";
        case '\t':
        case '\n':
            return attribute ? Hex("&#x%X;", static_cast<unsigned char>(c)) : "";
        case '\r':
            // A parser turns a CR it reads into a line end; a reference keeps it.
            return "&#xD;";
        default:
            break;
    }
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 ? ByteStandIn(byte) : "";
}

// An XML attribute `name="value"` with a space before it. Built by appends,
// as is all of the report: a Release build's -Wrestrict takes some
// concatenations of temporaries for overlaps.
std::string Attribute(std::string_view name, std::string_view value) {
    std::string attribute = " ";
    attribute.append(name);
    attribute.append("=\"");
    attribute.append(XmlEscaped(value, true));
    attribute.append("\"");
    return attribute;
}

// The empty element `name` with `attributes`, on a line of its own at the
// depth of a test case's children.
std::string Element(std::string_view name, std::string_view attributes) {
    std::string element = "      <";
    element.append(name);
    element.append(attributes);
    element.append("/>\n");
    return element;
}

std::string Number(int value) {
    return std::to_string(value);
}

// The counts of the suite, and its test cases in XML.
struct Cases {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    int skipped = 0;
    std::string xml;
};

// Adds one test case `name` whose body is `inner` (empty for a passed one).
void AddCase(Cases& cases, std::string_view name, std::string_view className,
             const std::string& inner) {
    ++cases.tests;
    cases.xml += "    <testcase";
    cases.xml += Attribute("name", name);
    cases.xml += Attribute("classname", className);
    // The tests are judged together, in no time of their own.
    cases.xml += Attribute("time", "0");
    if (inner.empty()) {
        cases.xml += "/>\n";
        return;
    }
    cases.xml += ">\n";
    cases.xml += inner;
    cases.xml += "    </testcase>\n";
}

// The element of a test's outcome: skipped, failure or none (met). A test
// that fell short is a failure even when the check ended with tests not run.
std::string OutcomeOf(const TestJudgement& test, Cases& cases) {
    switch (test.standing) {
        case kStandingNotCounted:
        case kStandingShortOfRuns:
            ++cases.skipped;
            return Element("skipped", Attribute("message", test.reason));
        case kStandingFellShort: {
            ++cases.failures;
            std::string attributes = Attribute("message", test.reason);
            attributes += Attribute("type", "fell short");
            return Element("failure", attributes);
        }
        default:
            return "";
    }
}

Cases TestCases(const Judgement& judgement) {
    Cases cases;
    std::string section = "Return#= ";
    section += Number(runState.returnNumber);
    if (!judgement.notRecorded.empty()) {
        ++cases.errors;
        std::string attributes = Attribute("message", judgement.notRecorded);
        attributes += Attribute("type", "not recorded");
        AddCase(cases, "judgement", section, Element("error", attributes));
    }
    if (judgement.outcome == kOutcomeNotJudged || judgement.outcome == kOutcomeNotRun) {
        ++cases.errors;
        std::string attributes = Attribute("message", judgement.reason);
        attributes +=
            Attribute("type", judgement.outcome == kOutcomeNotRun ? "tests not run" : "refused");
        AddCase(cases, "judgement", section, Element("error", attributes));
    }
    if (judgement.outcome == kOutcomeNotJudged) {
        return cases;
    }
    for (std::size_t i = 0; i < judgement.tests.size(); ++i) {
        const TestRecord& record = testTable.records[i];
        std::string inner = OutcomeOf(judgement.tests[i], cases);
        inner += "      <system-out>";
        inner += XmlEscaped(TestTableLine(record), false);
        inner += "</system-out>\n";
        AddCase(cases, record.name, section, inner);
    }
    return cases;
}

// The counting attributes of a suite or of the root, which has no skipped
// count.
std::string Counts(const Cases& cases) {
    std::string counts = Attribute("tests", Number(cases.tests));
    counts += Attribute("failures", Number(cases.failures));
    counts += Attribute("errors", Number(cases.errors));
    return counts;
}

// The processor time the process has used, in seconds to the millisecond.
std::string SecondsUsed() {
    const std::clock_t used = std::clock();
    const double seconds =
        used == static_cast<std::clock_t>(-1) ? 0.0 : static_cast<double>(used) / CLOCKS_PER_SEC;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Now, in UTC, as "YYYY-MM-DDTHH:MM:SS"; the epoch when the clock is unset.
std::string TimestampNow() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        now = 0;
    }
    const std::tm* utc = std::gmtime(&now);
    char text[32] = "1970-01-01T00:00:00";
    if (utc != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", utc);
    }
    return text;
}

// The machine's name, or "unknown" when the platform gives none.
std::string HostNameOrUnknown() {
    const std::string name = HostName();
    return name.empty() ? "unknown" : name;
}

std::string Property(std::string_view name, std::string_view value) {
    std::string attributes = Attribute("name", name);
    attributes += Attribute("value", value);
    return Element("property", attributes);
}

}  // namespace

std::string XmlEscaped(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) < 0x80) {
            const std::string escaped = EscapedAscii(c, attribute);
            out += escaped.empty() ? std::string(1, c) : escaped;
            ++at;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(text.substr(at), code);
        // A stand-in character in the text itself is written as the stand-ins
        // of its bytes, so that every stand-in a reader meets is one byte.
        const bool standIn =
            length > 0 && code >= kByteStandInBase && code <= kByteStandInBase + 0xFF;
        if (length == 0 || standIn) {
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bytes; ++i) {
                out += ByteStandIn(static_cast<unsigned char>(text[at + i]));
            }
            at += bytes;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

namespace {

// Adds one diagnostics line to the text `context` points to (a
// DiagnosticTaker), a message of the sealed-file code as the checker's own
// line, as standard error gives it.
void AddDiagnosticLine(void* context, const std::string& line, bool codec) {
    auto& text = *static_cast<std::string*>(context);
    text += codec ? CodecDiagnosticLine(line) : line;
    text += '\n';
}

}  // namespace

namespace {

// The report of `judgement`, whose test cases are `cases`: see JunitReport.
std::string ReportOf(const Judgement& judgement, const Cases& cases) {
    std::string diagnostics;
    ForEachDiagnostic(AddDiagnosticLine, &diagnostics);
    const std::string seconds = SecondsUsed();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    xml += Attribute("name", "latcheck");
    xml += Counts(cases);
    xml += Attribute("time", seconds);
    xml += ">\n  <testsuite";
    xml += Attribute("name", "latcheck");
    xml += Counts(cases);
    xml += Attribute("skipped", Number(cases.skipped));
    xml += Attribute("time", seconds);
    xml += Attribute("timestamp", TimestampNow());
    xml += Attribute("hostname", HostNameOrUnknown());
    xml += ">\n    <properties>\n";
    xml += Property("requirements", runState.requirementsPath);
    xml += Property("return number", Number(runState.returnNumber));
    xml += Property("verdict", VerdictWord(judgement));
    xml += Property("mode", runState.dryRun ? "dry run" : "check");
    xml += "    </properties>\n";
    xml += cases.xml;
    xml += "    <system-out></system-out>\n    <system-err>";
    xml += XmlEscaped(diagnostics, false);
    xml += "</system-err>\n  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace

std::string JunitReport() {
    const Judgement judgement = JudgeCheck();
    return ReportOf(judgement, TestCases(judgement));
}

std::string UnfinishedJunitReport() {
    Cases cases;
    ++cases.errors;
    std::string attributes = Attribute("message", "the check did not finish");
    attributes += Attribute("type", "not finished");
    AddCase(cases, "judgement", "Return#= " + Number(runState.returnNumber),
            Element("error", attributes));
    // Judged as a check that could not judge: the verdict reads FAIL.
    return ReportOf(Judgement{}, cases);
}
