/*
 * Gives run-time messages error codes of their own and fetches the wording of codes from
 * procedures the client has installed. Registration copies each message into a per-thread table,
 * and the slot index becomes the low part of the new code, which the lookup uses to find the copy
 * again. The two text functions do not consult that table: they ask the thread's errorString and
 * errorText procedures, each trying a different one first. The table owns its copies until
 * KEErrorMessagesFree releases them.
 */
#include "support/KEErrorMessages.h"

#include <cstring>
#include <utility>

#include "support/KEExceptions.h"
#include "support/KELifecycle.h"
#include "support/KEMem.h"
#include "support/KESafeString.h"
#include "support/KEStringUtils.h"
#include "support/KEThreadContext.h"
#include "text/KEText.h"
#include "text/KEUTF16String.h"

// A thread's registered messages: the header, then `capacity` message
// pointers in the same block.
struct KERegisteredMessages {
    int32_t count;
    int32_t capacity;
};

namespace {

constexpr int32_t kGrowth = 16;
constexpr int32_t kMaxMessages = 0x10000;  // message numbers are 16 bits
constexpr uint32_t kRegisteredSystem = uint32_t(KE_SYS_REGISTERED) << 16;

void** Slots(KERegisteredMessages* table) { return reinterpret_cast<void**>(table + 1); }

// The two 32-bit counters take 8 bytes, so the pointers behind them stay aligned; 16 slots with
// 8-byte pointers need 8 + 128 = 136 bytes.
size_t TableBytes(int32_t capacity) { return sizeof(KERegisteredMessages) + size_t(capacity) * sizeof(void*); }

KETextSlice& Slice() {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals) KERaiseFatal(KE_ERR_GENERAL);
    return globals->text;
}

KERegisteredMessages* TableWithRoom(KETextSlice& slice) {
    KERegisteredMessages* table = slice.messages;
    if (!table) {
        table = static_cast<KERegisteredMessages*>(KEMemAllocOrRaise(TableBytes(kGrowth)));
        table->count = 0;
        table->capacity = kGrowth;
        slice.messages = table;
    } else if (table->count >= kMaxMessages) {
        KERaiseFatal(KE_ERR_NUMERIC_OVERFLOW);
    } else if (table->count == table->capacity) {
        // The block may move, so the thread's pointer is replaced below before anything else can
        // raise. Growing by 16 reaches the limit of 65,536 exactly.
        table = static_cast<KERegisteredMessages*>(KEMemReallocOrRaise(table, TableBytes(table->capacity + kGrowth)));
        table->capacity += kGrowth;
        slice.messages = table;
    }
    return table;
}

bool StartsWithMark(const char* s) {
    const auto* b = reinterpret_cast<const uint8_t*>(s);
    return (b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE);
}

// A UTF-16 message with its mark, copied up to its first zero unit.
void* CopyUTF16Message(const char* message) {
    // The mark is counted and copied as a unit, so a reader of the copy can still tell the byte
    // order: FE FF 00 41 00 00 gives 2 units and a 6-byte copy.
    const auto* b = reinterpret_cast<const uint8_t*>(message);
    size_t units = 0;
    while (b[2 * units] || b[2 * units + 1]) ++units;
    auto* copy = static_cast<uint8_t*>(KEMemAllocOrRaise((units + 1) * 2));
    memcpy(copy, b, units * 2);
    copy[units * 2] = copy[units * 2 + 1] = 0;
    return copy;
}

// Length of the longest prefix of a UTF-8 string that fits n bytes and ends
// on a whole character.
size_t FittingLength(const char* s, size_t n) {
    const size_t length = strlen(s);
    if (length <= n) return length;
    // s[cut] is the first byte left out; while it is a continuation byte, the cut lies inside a
    // character. For the bytes 61 C3 A9 and n = 2, the cut moves from 2 to 1 and drops the partial
    // character.
    size_t cut = n;
    while (cut > 0 && (uint8_t(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

KEErrorCode KEErrorRegisterMessage(int32_t severity, const char* message) {
    KETextSlice& slice = Slice();
    KERegisteredMessages* table = TableWithRoom(slice);
    void* copy;
    // The length test comes first so that both mark bytes are known to exist before they are read.
    if (message && KEstrnlen_safe(message, 0x7FFFFFFF) > 1 && StartsWithMark(message)) {
        copy = CopyUTF16Message(message);
    } else {
        copy = KEstrdupOrFatal(message);
    }
    // The count rises only after the copy exists, so a raise while copying leaves no empty slot
    // behind and uses up no number.
    const int32_t index = table->count++;
    Slots(table)[index] = copy;
    // Index 5 with severity 4 gives 0x400C0005: severity from bit 28, system 12 from bit 16, index
    // in the low 16 bits.
    return KEErrorCode((uint32_t(index) & 0xFFFF) | kRegisteredSystem | (uint32_t(severity) << 28));
}

KEErrorCode KEErrorRegisterMessageText(int32_t severity, KEText text, void*) {
    if (!text || KETextIsEmpty(text)) return KEErrorRegisterMessage(severity, nullptr);
    KEMemPtr<uint8_t> units(static_cast<uint8_t*>(KETextGetUnicodeCopy(text, kKEUTF16BigEndian)));
    // Two text units make 4 bytes of content and an 8-byte message, the extra 4 being the mark and
    // the closing zero unit.
    const size_t bytes = KEUTF16Strlen(KETextGetUnicode(text)) * 2;
    KEMemPtr<uint8_t> message(static_cast<uint8_t*>(KEMemAllocOrRaise(bytes + 4)));
    message.get()[0] = 0xFE;
    message.get()[1] = 0xFF;
    memcpy(message.get() + 2, units.get(), bytes);
    message.get()[bytes + 2] = message.get()[bytes + 3] = 0;
    return KEErrorRegisterMessage(severity, reinterpret_cast<const char*>(message.get()));
}

const char* KEErrorGetRegisteredMessage(uint32_t code) noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    KERegisteredMessages* table = globals ? globals->text.messages : nullptr;
    // Only the index is taken from the code; its system and severity are not compared. The
    // returned string still belongs to the table.
    const int32_t index = int32_t(code & 0xFFFF);
    if (!table || index >= table->count) return nullptr;
    return static_cast<const char*>(Slots(table)[index]);
}

void KEErrorMessagesFree() noexcept {
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (!globals || !globals->text.messages) return;
    KERegisteredMessages* table = globals->text.messages;
    for (int32_t i = 0; i < table->count; ++i) KEMemFree(Slots(table)[i]);
    KEMemFree(table);
    // Clearing the pointer lets a later registration start a new table, whose numbers begin at 0
    // again.
    globals->text.messages = nullptr;
}

char* KEErrorGetString(KEErrorCode code, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return nullptr;
    KEThreadGlobals* globals = KEThreadGetGlobals();
    // This procedure takes precedence, and its return value is passed on unchanged, null included.
    if (globals && globals->support.errorString) {
        return static_cast<char*>(globals->support.errorString(code, buffer, size));
    }
    if (globals && globals->support.errorText) {
        KETextPtr text(KETextNew());
        globals->support.errorText(code, text.get());
        if (!KETextIsEmpty(text.get())) {
            // A message longer than the buffer is cut at a whole character.
            const char* message = KETextGetEncoded(text.get(), KEGetHostEncoding());
            const size_t n = FittingLength(message, size_t(size) - 1);
            memcpy(buffer, message, n);
            buffer[n] = 0;
            return buffer;
        }
    }
    buffer[0] = 0;
    return nullptr;
}

void KEErrorGetText(KEErrorCode code, KEText text) {
    if (!text) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    KEThreadGlobals* globals = KEThreadGetGlobals();
    if (globals && globals->support.errorText) {
        globals->support.errorText(code, text);
        return;
    }
    KETextMakeEmpty(text);
    char buffer[256] = {};
    // No errorText procedure is installed at this point, so only errorString can supply the
    // message; without one the buffer stays empty.
    KEErrorGetString(code, buffer, int32_t(sizeof(buffer)));
    const size_t length = strnlen(buffer, sizeof(buffer));
    auto* b = reinterpret_cast<uint8_t*>(buffer);
    if (length > 1 && (StartsWithMark(buffer))) {
        // UTF-16 up to its zero unit, all inside the buffer.
        size_t end = 2;
        while (end + 1 < sizeof(buffer) && (b[end] || b[end + 1])) end += 2;
        // The text is handed over as big-endian, so little-endian units are swapped first: FF FE
        // 41 00 becomes FE FF 00 41, and the 2 bytes after the mark are passed on.
        if (b[0] == 0xFF) {
            for (size_t i = 0; i + 1 < end; i += 2) std::swap(b[i], b[i + 1]);
        }
        KETextSetSizedUnicode(text, b + 2, kKEUTF16BigEndian, int32_t(end - 2));
        return;
    }
    KETextSetSizedScriptText(text, buffer, int32_t(length), 0);
}
