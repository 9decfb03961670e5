/*
 * Expands AES keys and processes single 16-byte blocks with lookup tables. Setup validates the
 * key, derives the round keys for one direction and stores the matching block function in the
 * schedule, so later callers go through that pointer without knowing whether tables or processor
 * instructions do the work. Columns are held as little-endian words, with row 0 in the low byte,
 * and the rotations and table lookups depend on that layout.
 */
#include "crypto/lib/CLAES.h"

#include <cstring>

#include "crypto/lib/CLAESNI.h"
#include "crypto/lib/CLAESTables.h"
#include "crypto/lib/CLMethods.h"

namespace {

const CLAESTables& T = kCLAESTables;

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t Load(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t SubWord(uint32_t w) {
    return uint32_t(T.sbox[w & 0xFF]) | (uint32_t(T.sbox[(w >> 8) & 0xFF]) << 8) |
           (uint32_t(T.sbox[(w >> 16) & 0xFF]) << 16) | (uint32_t(T.sbox[w >> 24]) << 24);
}

// Needed for decryption keys only. The td table undoes the S-box as well as mixing, so passing
// each byte through sbox first cancels that part.
inline uint32_t InvMixColumn(uint32_t w) {
    // td[S(x)] is the InvMixColumns column of x.
    return T.td[T.sbox[w & 0xFF]] ^ Rotl(T.td[T.sbox[(w >> 8) & 0xFF]], 8) ^
           Rotl(T.td[T.sbox[(w >> 16) & 0xFF]], 16) ^ Rotl(T.td[T.sbox[w >> 24]], 24);
}

// Stands in for a block function that must not be used, so a call in the wrong direction returns
// status 11 and does not jump through a null pointer.
int32_t Refuse(const CLAESKeySchedule*, uint8_t*, const uint8_t*) { return 11; }

// Encrypts one block. The whole input is loaded before anything is stored, so out may be the same
// buffer as in.
int32_t EncryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in) {
    const uint32_t* rk = schedule->roundKeys;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int round = 1; round < schedule->rounds; ++round) {
        rk += 4;
        // One lookup covers substitution and column mixing. Taking successive bytes from s0, s1,
        // s2 and s3 performs the row shift, and rotating by 8 per row lets a single table serve
        // all four.
        const uint32_t t0 = T.te[s0 & 0xFF] ^ Rotl(T.te[(s1 >> 8) & 0xFF], 8) ^ Rotl(T.te[(s2 >> 16) & 0xFF], 16) ^
                            Rotl(T.te[s3 >> 24], 24) ^ rk[0];
        const uint32_t t1 = T.te[s1 & 0xFF] ^ Rotl(T.te[(s2 >> 8) & 0xFF], 8) ^ Rotl(T.te[(s3 >> 16) & 0xFF], 16) ^
                            Rotl(T.te[s0 >> 24], 24) ^ rk[1];
        const uint32_t t2 = T.te[s2 & 0xFF] ^ Rotl(T.te[(s3 >> 8) & 0xFF], 8) ^ Rotl(T.te[(s0 >> 16) & 0xFF], 16) ^
                            Rotl(T.te[s1 >> 24], 24) ^ rk[2];
        const uint32_t t3 = T.te[s3 & 0xFF] ^ Rotl(T.te[(s0 >> 8) & 0xFF], 8) ^ Rotl(T.te[(s1 >> 16) & 0xFF], 16) ^
                            Rotl(T.te[s2 >> 24], 24) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round has no column mixing, so it uses the plain S-box in place of te.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(T.sbox[a & 0xFF]) | (uint32_t(T.sbox[(b >> 8) & 0xFF]) << 8) |
               (uint32_t(T.sbox[(c >> 16) & 0xFF]) << 16) | (uint32_t(T.sbox[d >> 24]) << 24);
    };
    Store(out, last(s0, s1, s2, s3) ^ rk[0]);
    Store(out + 4, last(s1, s2, s3, s0) ^ rk[1]);
    Store(out + 8, last(s2, s3, s0, s1) ^ rk[2]);
    Store(out + 12, last(s3, s0, s1, s2) ^ rk[3]);
    return 0;
}

// Mirrors EncryptBlock with the columns taken in the opposite order (s0, s3, s2, s1), which undoes
// the row shift. It walks the round keys forwards, so it needs a schedule that CLAESKeySetup has
// reversed and transformed for decryption; an encryption schedule would give wrong output.
int32_t DecryptBlock(const CLAESKeySchedule* schedule, uint8_t* out, const uint8_t* in) {
    const uint32_t* rk = schedule->roundKeys;
    uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1], s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
    for (int round = 1; round < schedule->rounds; ++round) {
        rk += 4;
        const uint32_t t0 = T.td[s0 & 0xFF] ^ Rotl(T.td[(s3 >> 8) & 0xFF], 8) ^ Rotl(T.td[(s2 >> 16) & 0xFF], 16) ^
                            Rotl(T.td[s1 >> 24], 24) ^ rk[0];
        const uint32_t t1 = T.td[s1 & 0xFF] ^ Rotl(T.td[(s0 >> 8) & 0xFF], 8) ^ Rotl(T.td[(s3 >> 16) & 0xFF], 16) ^
                            Rotl(T.td[s2 >> 24], 24) ^ rk[1];
        const uint32_t t2 = T.td[s2 & 0xFF] ^ Rotl(T.td[(s1 >> 8) & 0xFF], 8) ^ Rotl(T.td[(s0 >> 16) & 0xFF], 16) ^
                            Rotl(T.td[s3 >> 24], 24) ^ rk[2];
        const uint32_t t3 = T.td[s3 & 0xFF] ^ Rotl(T.td[(s2 >> 8) & 0xFF], 8) ^ Rotl(T.td[(s1 >> 16) & 0xFF], 16) ^
                            Rotl(T.td[s0 >> 24], 24) ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return uint32_t(T.inverse[a & 0xFF]) | (uint32_t(T.inverse[(b >> 8) & 0xFF]) << 8) |
               (uint32_t(T.inverse[(c >> 16) & 0xFF]) << 16) | (uint32_t(T.inverse[d >> 24]) << 24);
    };
    Store(out, last(s0, s3, s2, s1) ^ rk[0]);
    Store(out + 4, last(s1, s0, s3, s2) ^ rk[1]);
    Store(out + 8, last(s2, s1, s0, s3) ^ rk[2]);
    Store(out + 12, last(s3, s2, s1, s0) ^ rk[3]);
    return 0;
}

}  // namespace

// Returns 0 on success or 12 for a length that does not fit a key size. A schedule serves one
// direction only, so encrypting and decrypting with the same key takes two.
int32_t CLAESKeySetup(CLAESKeySchedule* schedule, const uint8_t* key, uint32_t length, int32_t direction) noexcept {
    // Checked first, as it keeps the copy into the 32-byte buffer in bounds and the rounding below
    // from overflowing.
    if (length > 32) return 12;
    // Rounds up to whole words: 14 bytes count as 4 words and are filled out with zeros, while 17
    // give 5 and are refused.
    const int nk = int((length + 3) / 4);
    if (nk != 4 && nk != 6 && nk != 8) return 12;
    memset(schedule, 0, sizeof *schedule);
    // 4, 6 or 8 key words give 10, 12 or 14 rounds.
    const int rounds = nk + 6;
    uint32_t* w = schedule->roundKeys;
    uint8_t padded[32] = {};
    memcpy(padded, key, length);
    for (int i = 0; i < nk; ++i) w[i] = Load(padded + 4 * i);
    // The buffer holds a copy of the key, which must not stay on the stack.
    explicit_bzero(padded, sizeof padded);
    // One four-word key per round plus the initial one: 44, 52 or 60 words.
    const int total = 4 * (rounds + 1);
    for (int i = nk; i < total; ++i) {
        // Every nk-th word is rotated, substituted and combined with a round constant; the left
        // rotation by 24 moves the low byte to the top, as little-endian columns require. Keys of
        // 8 words get an extra substitution halfway, at i = 12, 20 and so on.
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
            temp = SubWord(Rotl(temp, 24)) ^ T.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = SubWord(temp);
        w[i] = w[i - nk] ^ temp;
    }
    if (direction == kCLAESDecrypt) {
        // Moves the inverse column mixing into the keys, so that DecryptBlock can mix before
        // adding them. The first and last round keys are left out because no mixing takes place
        // next to them.
        for (int i = 4; i < 4 * rounds; ++i) w[i] = InvMixColumn(w[i]);
        // Reverses the order of the round keys but not the words within each: with 10 rounds, key
        // 0 swaps with key 10 and key 5 stays.
        for (int lo = 0, hi = rounds; lo < hi; ++lo, --hi)
            for (int j = 0; j < 4; ++j) {
                const uint32_t t = w[4 * lo + j];
                w[4 * lo + j] = w[4 * hi + j];
                w[4 * hi + j] = t;
            }
    }
    schedule->rounds = rounds;
    schedule->keyLength = int32_t(length);
    schedule->encryptBlock = Refuse;
    schedule->decryptBlock = Refuse;
    // Other accepted lengths, such as 14, still return 0 but keep Refuse in both directions. For
    // exact sizes, only the requested direction gets a working function.
    if (length == 16 || length == 24 || length == 32) {
        // The processor's AES instructions when it has them, else the tables.
        const bool hardware = CLAESNIUsable();
        if (direction == kCLAESDecrypt)
            schedule->decryptBlock = hardware ? CLAESNIDecryptBlock : DecryptBlock;
        else
            schedule->encryptBlock = hardware ? CLAESNIEncryptBlock : EncryptBlock;
    }
    return 0;
}

// The id decides how keyData is read: the three fixed-size ids take it as bare key bytes of that
// size, and any other id as a CLRawKey carrying its own length. Passing the wrong form makes the
// key bytes be misread.
int32_t CLAESSetupFromKeyData(CLAESKeySchedule* schedule, const void* keyData, int32_t algorithmId,
                              int32_t direction) noexcept {
    if (!keyData) return 11;
    switch (algorithmId) {
        case kCLAES128: return CLAESKeySetup(schedule, static_cast<const uint8_t*>(keyData), 16, direction);
        case kCLAES192: return CLAESKeySetup(schedule, static_cast<const uint8_t*>(keyData), 24, direction);
        case kCLAES256: return CLAESKeySetup(schedule, static_cast<const uint8_t*>(keyData), 32, direction);
        default: {
            const auto* raw = static_cast<const CLRawKey*>(keyData);
            return CLAESKeySetup(schedule, raw->bytes, raw->length, direction);
        }
    }
}
