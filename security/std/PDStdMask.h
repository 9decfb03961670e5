// The in-memory mask of the two password fields of a security data block:
// while no procedure of the Standard handler runs, the fields are RC4-
// encrypted under a random 8-byte key kept in the block. This only keeps
// the passwords from lying around in plain form; it is no protection
// against anyone who can read the block.
#pragma once

#include "security/std/PDStdCommon.h"

// Masks a complete (1064-byte) block that is not masked yet; a block of
// another size, or one already masked, is left alone.
void PDStdMaskPasswords(StdSecurityData* block) noexcept;
// Undoes the mask of a complete, masked block.
void PDStdUnmaskPasswords(StdSecurityData* block) noexcept;

// Blank password fields. Blocks never keep passwords once keys are
// derived, so between calls the fields are blank rather than masked, and
// a client filling a block it was handed writes into clean fields.
void PDStdBlankPasswords(StdSecurityData* block) noexcept;

// For the scope of a handler procedure: unmasks a block a client masked
// (null: nothing), and blanks its password fields however the scope is
// left.
class PDStdUnmaskScope {
public:
    explicit PDStdUnmaskScope(StdSecurityData* block) noexcept : block_(block) {
        if (block_) PDStdUnmaskPasswords(block_);
    }
    ~PDStdUnmaskScope() { PDStdBlankPasswords(block_); }
    PDStdUnmaskScope(const PDStdUnmaskScope&) = delete;
    PDStdUnmaskScope& operator=(const PDStdUnmaskScope&) = delete;

private:
    StdSecurityData* block_;
};
