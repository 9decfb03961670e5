// Encrypted fixtures for the document tests: files qpdf encrypts here from
// corpus PDFs with every revision of the Standard handler (made once per
// run), what qpdf reports of a file's encryption, and a client's
// authorisation procedure that opens with a password.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "include/PDModel.h"
#include "tests/cosfile/read/QpdfOracle.h"
#include "tests/pd/PDClientCorpus.h"

namespace pdencrypted {

using pdclient::Tables;
using qpdf_oracle::Quote;
using qpdf_oracle::RunShell;

struct Variant {
    const char* name;
    const char* source;  // in the corpus
    std::string qpdfArgs;  // the encryption options, up to and including "--"
    const char* user;
    const char* owner;
};

inline constexpr const char* kClassic = "pdf/real/php-tcpdf/example_012.pdf";  // has an XMP stream
inline constexpr const char* kObjStm = "pdf/real/texlive-xetex/awesomebox.pdf";

inline const std::vector<Variant>& Variants() {
    static const std::vector<Variant> variants = {
        {"r2-rc4-40", kClassic, "--allow-weak-crypto --encrypt u o 40 --", "u", "o"},
        {"r3-rc4-128", kClassic, "--allow-weak-crypto --encrypt u o 128 --use-aes=n --", "u", "o"},
        {"r3-rc4-128-restricted", kObjStm,
         "--allow-weak-crypto --encrypt u o 128 --use-aes=n --print=low --modify=none --extract=n --", "u", "o"},
        {"r4-rc4", kClassic, "--allow-weak-crypto --encrypt u o 128 --use-aes=n --force-V4 --", "u", "o"},
        {"r4-aes", kObjStm, "--encrypt u o 128 --use-aes=y --", "u", "o"},
        {"r4-aes-clear-metadata", kClassic, "--encrypt u o 128 --use-aes=y --cleartext-metadata --", "u", "o"},
        {"r5", kClassic, "--allow-weak-crypto --encrypt u o 256 --force-R5 --", "u", "o"},
        {"r6", kObjStm, "--object-streams=generate --encrypt user-pw owner-pw 256 --", "user-pw", "owner-pw"},
        {"r6-clear-metadata", kClassic, "--encrypt u o 256 --cleartext-metadata --modify=none --", "u", "o"},
        {"r6-empty-user", kClassic, "--encrypt '' o 256 --", "", "o"},
        {"r3-empty-user", kObjStm, "--allow-weak-crypto --encrypt '' o 128 --use-aes=n --annotate=n --", "", "o"},
    };
    return variants;
}

// A directory of this run's own, removed with everything in it at exit.
inline std::string FixtureDir() {
    // The exit handler keeps its own copy of the name: the string below is
    // destroyed before it runs.
    static char made[] = "/tmp/sorvik-encrypted-XXXXXX";
    static const std::string dir = [] {
        if (!mkdtemp(made)) return std::string("/tmp");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::string(made);
    }();
    return dir;
}

// The encrypted file of a variant, made once per run; empty when qpdf
// could not make it.
inline std::string Fixture(const Variant& v) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(v.name);
    if (found != made.end()) return found->second;
    const std::string out = FixtureDir() + "/" + v.name + ".pdf";
    int status = 0;
    RunShell("qpdf " + v.qpdfArgs + " " + Quote(qpdf_oracle::CorpusDir() + "/" + v.source) + " " + Quote(out) +
                 " 2>&1",
             &status);
    return made[v.name] = (status == 0 || status == 3) && qpdf_oracle::Exists(out) ? out : std::string();
}

// What qpdf says of a file opened with a password.
struct QpdfEncryption {
    std::string key;  // hex
    std::map<std::string, bool> allowed;
    int revision = 0;
};

inline QpdfEncryption ShowEncryption(const std::string& file, const std::string& password) {
    QpdfEncryption e;
    int status = 0;
    const std::string out = RunShell("qpdf --show-encryption --show-encryption-key --password=" + Quote(password) +
                                         " " + Quote(file) + " 2>/dev/null",
                                     &status);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.rfind("Encryption key = ", 0) == 0) e.key = line.substr(17);
        if (line.rfind("R = ", 0) == 0) e.revision = std::atoi(line.c_str() + 4);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) e.allowed[line.substr(0, colon)] = line.substr(colon + 2) == "allowed";
    }
    return e;
}

struct Auth {
    const Tables* tables;
    const char* password;
    int calls = 0;
};

// The client's authorisation procedure: asks to open with its password.
inline int32_t AuthWithPassword(PDDoc doc, void* data) {
    Auth* auth = static_cast<Auth*>(data);
    ++auth->calls;
    return PDMODEL_CALL(auth->tables->pd, PDDocPermRequest)(doc, 1, 8, const_cast<char*>(auth->password)) == 0;
}

// A document that may not be changed: the fixture encrypted with modifying
// refused, opened through the table with its user password. Null when the
// fixture cannot be made; *code is what the open raised.
inline PDDoc OpenUnchangeable(const Tables& t, int32_t* code) {
    *code = -1;
    const Variant* restricted = nullptr;
    for (const Variant& v : Variants())
        if (v.qpdfArgs.find("--modify=none") != std::string::npos) restricted = &v;
    if (!restricted) return nullptr;
    const std::string file = Fixture(*restricted);
    if (file.empty()) return nullptr;
    Auth auth{&t, restricted->user};
    const KEAtom cstring = KE_HFT_CALL(t.core, CoreKEAtomFromStringProc, CoreSel_KEAtomFromString)("Cstring");
    KEPathName path = KE_HFT_CALL(t.tams, TamsSupportKEFileSysCreatePathNameProc,
                                  TamsSupportSel_KEFileSysCreatePathName)(nullptr, cstring, file.c_str(), nullptr);
    PDDoc doc = nullptr;
    *code = pdclient::ClientTry(
        t, [&] { doc = PDMODEL_CALL(t.pd, PDDocOpenEx)(path, nullptr, AuthWithPassword, &auth, 0); });
    KE_HFT_CALL(t.tams, TamsSupportKEFileSysReleasePathNameProc, TamsSupportSel_KEFileSysReleasePathName)(nullptr,
                                                                                                          path);
    return doc;
}

}  // namespace pdencrypted
