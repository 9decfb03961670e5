// AES in the crypto library: its info types (ECB, CBC and CBC with PKCS#7
// padding, for 128-, 192- and 256-bit keys and for a key length taken from
// the key), their choosers, the method records and the cipher method list.
#pragma once

#include <cstdint>

#include "crypto/lib/CLCipherEngines.h"

// ECB: no parameter. CBC and padded CBC: a pointer to the 16-byte
// initialisation vector (548 for null).
extern const CLInfoType CLInfoAESECB128;
extern const CLInfoType CLInfoAESECB192;
extern const CLInfoType CLInfoAESECB256;
extern const CLInfoType CLInfoAESECB;
extern const CLInfoType CLInfoAESCBC128;
extern const CLInfoType CLInfoAESCBC192;
extern const CLInfoType CLInfoAESCBC256;
extern const CLInfoType CLInfoAESCBC;
extern const CLInfoType CLInfoAESCBCPad128;
extern const CLInfoType CLInfoAESCBCPad192;
extern const CLInfoType CLInfoAESCBCPad256;
extern const CLInfoType CLInfoAESCBCPad;

int32_t CLChooseAESECB128(const CLInfoType** out) noexcept;
int32_t CLChooseAESECB192(const CLInfoType** out) noexcept;
int32_t CLChooseAESECB256(const CLInfoType** out) noexcept;
int32_t CLChooseAESECB(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBC128(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBC192(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBC256(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBC(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBCPad128(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBCPad192(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBCPad256(const CLInfoType** out) noexcept;
int32_t CLChooseAESCBCPad(const CLInfoType** out) noexcept;

// Method records, by mode, key length (Raw: taken from the key) and direction.
extern const CLMethod CLMethodAES128ECBEncrypt, CLMethodAES128ECBDecrypt;
extern const CLMethod CLMethodAES192ECBEncrypt, CLMethodAES192ECBDecrypt;
extern const CLMethod CLMethodAES256ECBEncrypt, CLMethodAES256ECBDecrypt;
extern const CLMethod CLMethodAESRawECBEncrypt, CLMethodAESRawECBDecrypt;
extern const CLMethod CLMethodAES128CBCEncrypt, CLMethodAES128CBCDecrypt;
extern const CLMethod CLMethodAES192CBCEncrypt, CLMethodAES192CBCDecrypt;
extern const CLMethod CLMethodAES256CBCEncrypt, CLMethodAES256CBCDecrypt;
extern const CLMethod CLMethodAESRawCBCEncrypt, CLMethodAESRawCBCDecrypt;

// AES-128 and AES-256 in CBC and ECB, both directions, and the ECB driver.
extern const CLMethod* const CLMethodListCipher[];
