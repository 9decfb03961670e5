// Digest info types, their method records and the export and import of a
// running digest.
#include <cstring>

#include "crypto/lib/CLDigests.h"
#include "crypto/lib/CLEntries.h"

namespace {

// Binds four digest algorithms to their info types and lets a running digest be saved as bytes and
// resumed in another context. Each info type points at a descriptor whose chooser leads back to
// that info type, and import follows this path to bind a context. Export copies the engine's
// working context behind the OID field; import initialises a context in the normal way and then
// overwrites its working context with the saved image. Both take the image size from the engine,
// so export needs a ready context and import must initialise before it can judge the blob.
CLEngine* CreateDigestEngine(const CLInfoType* type, CLContext* context) {
    return CLDigestEngineCreate(&context->host, type, nullptr);
}

// The address of this table also marks an info type as a digest: CLDigestImport compares type->ops
// with it before it reads typeData as a descriptor.
const CLInfoTypeOps kDigestInfoOps = {CLInfoSetNoData, CreateDigestEngine, CLInfoGetUnsupported};

// The width counts the zero fill: five octets are given here, three zeros follow, and an exported
// blob starts with 8 bytes. A width must stay within the 16-byte oid array, because export and
// import read that many bytes from it.
const CLDigestDescriptor kSHA1 = {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 8, &CLSHA1Ops, CLChooseSHA1};
const CLDigestDescriptor kSHA256 = {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 16, &CLSHA256Ops,
                                    CLChooseSHA256};
const CLDigestDescriptor kSHA384 = {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 16, &CLSHA384Ops,
                                    CLChooseSHA384};
const CLDigestDescriptor kSHA512 = {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 16, &CLSHA512Ops,
                                    CLChooseSHA512};

}  // namespace

const CLInfoType CLInfoSHA1 = {&kDigestInfoOps, &kSHA1};
const CLInfoType CLInfoSHA256 = {&kDigestInfoOps, &kSHA256};
const CLInfoType CLInfoSHA384 = {&kDigestInfoOps, &kSHA384};
const CLInfoType CLInfoSHA512 = {&kDigestInfoOps, &kSHA512};

int32_t CLChooseSHA1(const CLInfoType** out) noexcept {
    *out = &CLInfoSHA1;
    return 0;
}
int32_t CLChooseSHA256(const CLInfoType** out) noexcept {
    *out = &CLInfoSHA256;
    return 0;
}
int32_t CLChooseSHA384(const CLInfoType** out) noexcept {
    *out = &CLInfoSHA384;
    return 0;
}
int32_t CLChooseSHA512(const CLInfoType** out) noexcept {
    *out = &CLInfoSHA512;
    return 0;
}

namespace {
const CLMethod kSHA1Method = {&CLInfoSHA1, kCLDirectionDecrypt, nullptr, &CLSHA1Ops};
const CLMethod kSHA256Method = {&CLInfoSHA256, kCLDirectionDecrypt, nullptr, &CLSHA256Ops};
const CLMethod kSHA384Method = {&CLInfoSHA384, kCLDirectionDecrypt, nullptr, &CLSHA384Ops};
const CLMethod kSHA512Method = {&CLInfoSHA512, kCLDirectionDecrypt, nullptr, &CLSHA512Ops};
}  // namespace

// The header declares this array without a length, so the closing null marks its end.
const CLMethod* const CLMethodListDigest[] = {&kSHA1Method, &kSHA256Method, &kSHA384Method, &kSHA512Method,
                                              nullptr};

CLStatus CLDigestExport(CLContext* context, CLDigestBlob* out) noexcept {
    if (CLContextCheck(context) != kCLOk) return kCLErrBadContext;
    if (CLStatus status = CLContextCheckClass(context, CLDigestClass); status != kCLOk) return status;
    if (CLStatus status = CLContextCheckReady(context); status != kCLOk) return status;
    if (!out) return kCLErrNullData;
    // The engine is read only after the three checks above have passed, since the cast is right
    // for a digest engine alone.
    const CLEnginePart& part = CLAsDigestEngine(context->engine)->part;
    const auto* descriptor = static_cast<const CLDigestDescriptor*>(part.infoType->typeData);
    const uint32_t imageSize = uint32_t(part.context.size);
    const uint32_t length = descriptor->oidWidth + imageSize;
    void* blob = nullptr;
    // A block found here is overwritten, so a blob handed out earlier by this context then shows
    // the newer state. Its size is not compared again, so the working context of one algorithm
    // must keep one size.
    if (CLInfoListFind(&context->infos, &blob, descriptor->oid) != kCLOk) {
        const CLObjectLists lists = CLListsOf(context);
        if (CLStatus status = CLAlloc(lists, &blob, length); status != kCLOk) return status;
        if (CLStatus status = CLInfoListAdd(lists, descriptor->oid, blob); status != kCLOk) return status;
    }
    auto* bytes = static_cast<uint8_t*>(blob);
    memcpy(bytes, descriptor->oid, descriptor->oidWidth);
    memcpy(bytes + descriptor->oidWidth, part.context.pointer, imageSize);
    *out = {bytes, length};
    return kCLOk;
}

CLStatus CLDigestImport(const CLInfoType* type, CLContext* context, const CLDigestBlob* blob,
                        CLMethodList list) noexcept {
    if (!type || type->ops != &kDigestInfoOps) return kCLErrWrongClass;
    const auto* descriptor = static_cast<const CLDigestDescriptor*>(type->typeData);
    if (CLStatus status = CLContextSetInfo(context, descriptor->chooser, nullptr); status != kCLOk) return status;
    if (CLStatus status = CLDigestInit(context, nullptr, list, nullptr); status != kCLOk) return status;
    const CLEnginePart& part = CLAsDigestEngine(context->engine)->part;
    const uint32_t imageSize = uint32_t(part.context.size);
    // The expected length is known only now that the engine has its working context. A refused
    // blob therefore leaves the context bound and initialised as an empty digest.
    if (!blob || !blob->pointer || blob->length != descriptor->oidWidth + imageSize ||
        memcmp(blob->pointer, descriptor->oid, descriptor->oidWidth) != 0)
        return kCLErrBadData;
    // The working contexts hold plain numbers and bytes only, and derive the
    // buffered byte count from the length, so any image is safe to adopt.
    memcpy(part.context.pointer, blob->pointer + descriptor->oidWidth, imageSize);
    return kCLOk;
}
