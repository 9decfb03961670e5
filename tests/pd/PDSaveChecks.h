// What a saved file is held to against its source, as other readers see
// both: qpdf --check finds nothing in the saved file that it did not find
// in the source, and qpdf counts the same pages.
#pragma once

#include <cctype>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "tests/cosfile/read/MiniJson.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace pdsave {

using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

// A problem qpdf --check reports, without where it was found: the file's
// name, the object and offset it names and every number in the message go,
// so that the same fault found at another place in another file compares
// equal. Lines that report no problem give an empty text.
inline std::string ProblemKind(const std::string& line, const std::string& file) {
    std::string text;
    if (line.rfind("WARNING: ", 0) == 0)
        text = line.substr(9);
    else if (line.rfind("ERROR: ", 0) == 0)
        text = line.substr(7);
    else if (line.rfind("qpdf: ", 0) == 0 && line != "qpdf: operation succeeded with warnings" &&
             line != "qpdf: errors detected")
        text = line.substr(6);
    else
        return {};
    // What follows the file's name (" (object 5 0, offset 354): ",
    // " object stream 10 (...): ", ": ") or stands alone ("object 22 0: ")
    // says where; the message follows the first ": ".
    bool located = text.rfind("object ", 0) == 0;
    if (text.rfind(file, 0) == 0) {
        text = text.substr(file.size());
        located = true;
    }
    const size_t colon = text.find(": ");
    if (located && colon != std::string::npos) text = text.substr(colon + 2);
    std::string kind;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            kind += '#';
            while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) ++i;
        } else {
            kind += text[i];
        }
    }
    return kind;
}

struct QpdfVerdict {
    std::string file;
    int status = -1;  // 0 clean, 3 warnings, 2 errors
    std::string report;
    std::set<std::string> problems;
    int pages = -1;       // as qpdf counts them; -1 when it cannot
    bool opened = false;  // qpdf could open the file and check it
};

// qpdf --check and qpdf's page count, in one run.
inline QpdfVerdict QpdfCheckOf(const std::string& file) {
    QpdfVerdict verdict;
    verdict.file = file;
    verdict.report = RunShell("qpdf --check --show-npages " + Quote(file) + " 2>&1", &verdict.status);
    std::istringstream lines(verdict.report);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            const long long pages = std::strtoll(line.c_str(), nullptr, 10);
            verdict.pages = pages > INT_MAX ? INT_MAX : int(pages);
            continue;
        }
        const std::string kind = ProblemKind(line, file);
        if (!kind.empty()) verdict.problems.insert(kind);
    }
    if (verdict.status != 0 && verdict.status != 3) verdict.pages = -1;
    verdict.opened = verdict.report.find("\nPDF Version: ") != std::string::npos;
    return verdict;
}

// The pages of qpdf's walk of the file's page tree that are dictionaries;
// -1 when qpdf cannot list them. qpdf's page count is its root's "Count",
// and its walk lists every kid, a kid that names no object or a number
// too: neither is a page to lose.
inline int QpdfPageDictionaries(const std::string& file) {
    int status = 0;
    const std::string text =
        RunShell("qpdf --json=2 --json-key=pages --json-key=qpdf " + Quote(file) + " 2>/dev/null", &status);
    minijson::Value root;
    if ((status != 0 && status != 3) || !minijson::Parser(text).Parse(&root)) return -1;
    const minijson::Value* pages = root.Find("pages");
    const minijson::Value* qpdf = root.Find("qpdf");
    if (!pages || !qpdf || qpdf->items.size() != 2) return -1;
    int count = 0;
    for (const minijson::Value& page : pages->items) {
        const minijson::Value* ref = page.Find("object");
        const minijson::Value* object = ref ? qpdf->items[1].Find("obj:" + ref->text) : nullptr;
        const minijson::Value* value = object ? object->Find("value") : nullptr;
        if (value && value->kind == minijson::Value::kObject) ++count;
    }
    return count;
}

// Whether the written file is no worse than its source under qpdf --check:
// a clean source gives a clean file, every problem found in the file
// (warning or error) is of a kind found in the source, and qpdf counts as
// many pages in it as in the source (when it can count the source's; where
// the counts differ, the written file's count is true and as many of the
// source's listed pages are dictionaries). A
// source qpdf cannot open at all sets no bar. What does not hold goes to
// *why.
inline bool NoWorse(const QpdfVerdict& source, const QpdfVerdict& written, std::string* why) {
    if (!source.opened) return true;
    if (source.pages >= 0 && written.pages != source.pages &&
        (written.pages < 0 || QpdfPageDictionaries(written.file) != written.pages ||
         QpdfPageDictionaries(source.file) != written.pages)) {
        *why = "qpdf counts " + std::to_string(written.pages) + " pages in the file written, " +
               std::to_string(source.pages) + " in the source:\n" + written.report.substr(0, 3000);
        return false;
    }
    std::string unknown;
    for (const std::string& kind : written.problems)
        if (source.problems.count(kind) == 0) unknown += "\n  " + kind;
    if (source.status == 0 && written.status != 0) {
        *why = "the source checks clean, the file written does not:\n" + written.report.substr(0, 3000);
        return false;
    }
    if (!unknown.empty()) {
        *why = "problems the source does not have:" + unknown + "\nqpdf on the file written:\n" +
               written.report.substr(0, 3000);
        return false;
    }
    return true;
}

// qpdf's page count of a file; -1 when it cannot count them.
inline int QpdfPages(const std::string& file) {
    int status = 0;
    const std::string out = RunShell("qpdf --show-npages " + Quote(file) + " 2>/dev/null", &status);
    return (status == 0 || status == 3) && !out.empty() ? std::atoi(out.c_str()) : -1;
}

}  // namespace pdsave
