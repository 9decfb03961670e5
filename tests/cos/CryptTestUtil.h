// Helpers of the tests that read and write encrypted files at the Cos
// level: the file key qpdf finds with a password, and installing a file
// key the way the security layer does once a password has given it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cos/CosContainers.h"
#include "cos/CosCrypt.h"
#include "cos/CosDoc.h"
#include "cos/CosNames.h"
#include "cos/CosObjCompare.h"
#include "cos/CosScalars.h"
#include "support/KEAtom.h"
#include "tests/cosfile/read/QpdfOracle.h"

namespace crypttest {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The file key qpdf finds with the password; empty when it finds none.
inline std::vector<uint8_t> QpdfFileKey(const std::string& path, const std::string& password) {
    int status = 0;
    const std::string text =
        qpdf_oracle::RunShell("qpdf --show-encryption-key --show-encryption --password=" +
                                  qpdf_oracle::Quote(password) + " " + qpdf_oracle::Quote(path) + " 2>/dev/null",
                              &status);
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("Encryption key = ([0-9a-f]+)"))) return {};
    return FromHex(match[1].str());
}

// Method and key version of a crypt filter's /CFM; false for other names.
inline bool MethodOf(CosObj cfm, int32_t* method, int32_t* version) {
    const char* text = CosObjGetType(cfm) == kCosName ? CosNameTextOrNull(cfm) : nullptr;
    const std::string name = text ? text : "";
    if (name == "V2") {
        *method = kCosCryptV2;
        *version = 2;
    } else if (name == "AESV2") {
        *method = kCosCryptAESV2;
        *version = 4;
    } else if (name == "AESV3") {
        *method = kCosCryptAESV3;
        *version = 5;
    } else {
        return false;
    }
    return true;
}

// What the security layer does once a password has given it the file key:
// the file's /StdCF crypt filter with that key and the default filters from
// the encryption dictionary, clear-text metadata when the dictionary says
// so, then the key itself.
inline void InstallFileKey(_t_CosDoc* doc, CosObj encrypt, const std::vector<uint8_t>& key) {
    constexpr KEAtom kAtomIdentity = 766;
    ASSERT_EQ(kCosDict, CosObjGetType(encrypt));
    const int32_t version = int32_t(CosInteger64Value(CosDictGetByString(encrypt, "V")));
    if (version >= 4) {
        const CosObj stdcf = CosDictGetByString(CosDictGetByString(encrypt, "CF"), "StdCF");
        int32_t method = 0;
        int32_t keyVersion = 0;
        ASSERT_TRUE(MethodOf(CosDictGetByString(stdcf, "CFM"), &method, &keyVersion));
        CosCryptFilterInfoRec record;
        CosCryptFilterInfoInit(&record, method);
        memcpy(record.key, key.data(), key.size());
        record.keyLength = int32_t(key.size());
        record.version = keyVersion;
        CosDocPutCryptFilterInfo(doc, KEAtomFromString("StdCF"), record, false);
        CosCryptFilterInfoClear(&record);
        const auto atomOf = [&](const char* entry) {
            const CosObj name = CosDictGetByString(encrypt, entry);
            return CosObjGetType(name) == kCosName ? int32_t(CosNameValue(name)) : int32_t(kAtomIdentity);
        };
        CosDocSetDefaultCryptFilters(doc, atomOf("StmF"), atomOf("StrF"), version, false);
    }
    const CosObj metadata = CosDictGetByString(encrypt, "EncryptMetadata");
    if (CosObjGetType(metadata) == kCosBoolean && !CosBooleanValue(metadata)) CosDocSetMetadataPlain(doc, true);
    CosDocInstallFileKey(doc, version, key.data(), int32_t(key.size()));
}

}  // namespace crypttest
