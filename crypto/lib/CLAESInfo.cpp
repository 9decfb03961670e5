// AES info types: binding a context to ECB, CBC or padded CBC and creating
// the engine for it.
#include <cstring>

#include "crypto/lib/CLAESMethods.h"

namespace {

// One table is shared by several info types, so the mode and the CBC type are looked up here
// instead of being tested by type address. cbcType is null for ECB, where CreateEngine returns
// before it is read.
enum class Mode { ECB, CBC, CBCPad };

struct AESLayout {
    Mode mode;
    const CLInfoType* cbcType;  // the CBC type without padding of the same key length
};

const AESLayout* LayoutOf(const CLInfoType* type) { return static_cast<const AESLayout*>(type->typeData); }

// Ignores its parameter and files a copy of the block size as the type's info data, because
// CreateEngine needs an entry to find and hands that word to the block mode engine.
CLStatus SetECB(const CLInfoType* type, CLContext* context, const void*) {
    const uint32_t blockSize = kCLBlock;
    void* word = nullptr;
    const CLObjectLists lists = CLListsOf(context);
    if (CLStatus status = CLAllocCopy(lists, &word, &blockSize, sizeof blockSize); status != kCLOk) return status;
    return CLInfoListAdd(lists, type, word);
}

// Reads kCLBlock bytes from parameter. The IV state bit is set last, so it never stands for an IV
// that failed to be copied or listed.
CLStatus SetCBC(const CLInfoType* type, CLContext* context, const void* parameter) {
    if (!parameter) return kCLErrNullData;
    void* iv = nullptr;
    const CLObjectLists lists = CLListsOf(context);
    if (CLStatus status = CLAllocCopy(lists, &iv, parameter, kCLBlock); status != kCLOk) return status;
    if (CLStatus status = CLInfoListAdd(lists, type, iv); status != kCLOk) return status;
    context->state |= kCLStateHasIV;
    return kCLOk;
}

CLEngine* CreateEngine(const CLInfoType* type, CLContext* context) {
    void* data = nullptr;
    // The set function of this same type must have run on the context before; with no entry for it
    // there is no engine, and the caller gets null.
    if (CLInfoListFind(&context->infos, &data, type) != kCLOk) return nullptr;
    const AESLayout* layout = LayoutOf(type);
    if (layout->mode == Mode::ECB) return CLBlockModeEngineCreate(&context->host, type, data, 0, kCLBlockModeECB);
    // The method records name only the unpadded CBC types, so a padded type passes its counterpart
    // and turns padding on by the flag: CLInfoAESCBCPad128 becomes CLInfoAESCBC128 with true.
    return CLCBCEngineCreate(&context->host, layout->cbcType, data, layout->mode == Mode::CBCPad);
}

const CLInfoTypeOps kECBOps = {SetECB, CreateEngine, CLInfoGetUnsupported};
const CLInfoTypeOps kCBCOps = {SetCBC, CreateEngine, CLInfoGetUnsupported};

const AESLayout kECB = {Mode::ECB, nullptr};
const AESLayout kCBC128 = {Mode::CBC, &CLInfoAESCBC128}, kPad128 = {Mode::CBCPad, &CLInfoAESCBC128};
const AESLayout kCBC192 = {Mode::CBC, &CLInfoAESCBC192}, kPad192 = {Mode::CBCPad, &CLInfoAESCBC192};
const AESLayout kCBC256 = {Mode::CBC, &CLInfoAESCBC256}, kPad256 = {Mode::CBCPad, &CLInfoAESCBC256};
const AESLayout kCBCRaw = {Mode::CBC, &CLInfoAESCBC}, kPadRaw = {Mode::CBCPad, &CLInfoAESCBC};

}  // namespace

// The four ECB types have identical contents and differ only by address, which is how the method
// records tell the key lengths apart.
const CLInfoType CLInfoAESECB128 = {&kECBOps, &kECB};
const CLInfoType CLInfoAESECB192 = {&kECBOps, &kECB};
const CLInfoType CLInfoAESECB256 = {&kECBOps, &kECB};
const CLInfoType CLInfoAESECB = {&kECBOps, &kECB};
const CLInfoType CLInfoAESCBC128 = {&kCBCOps, &kCBC128};
const CLInfoType CLInfoAESCBC192 = {&kCBCOps, &kCBC192};
const CLInfoType CLInfoAESCBC256 = {&kCBCOps, &kCBC256};
const CLInfoType CLInfoAESCBC = {&kCBCOps, &kCBCRaw};
const CLInfoType CLInfoAESCBCPad128 = {&kCBCOps, &kPad128};
const CLInfoType CLInfoAESCBCPad192 = {&kCBCOps, &kPad192};
const CLInfoType CLInfoAESCBCPad256 = {&kCBCOps, &kPad256};
const CLInfoType CLInfoAESCBCPad = {&kCBCOps, &kPadRaw};

#define CL_AES_CHOOSER(Name)                                  \
    int32_t CLChoose##Name(const CLInfoType** out) noexcept { \
        *out = &CLInfo##Name;                                 \
        return 0;                                             \
    }
CL_AES_CHOOSER(AESECB128)
CL_AES_CHOOSER(AESECB192)
CL_AES_CHOOSER(AESECB256)
CL_AES_CHOOSER(AESECB)
CL_AES_CHOOSER(AESCBC128)
CL_AES_CHOOSER(AESCBC192)
CL_AES_CHOOSER(AESCBC256)
CL_AES_CHOOSER(AESCBC)
CL_AES_CHOOSER(AESCBCPad128)
CL_AES_CHOOSER(AESCBCPad192)
CL_AES_CHOOSER(AESCBCPad256)
CL_AES_CHOOSER(AESCBCPad)
#undef CL_AES_CHOOSER
