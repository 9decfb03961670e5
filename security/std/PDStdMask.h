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

// Unmasks a block (null: nothing) for a scope and masks it again however
// the scope is left.
class PDStdUnmaskScope {
public:
    explicit PDStdUnmaskScope(StdSecurityData* block) noexcept : block_(block) {
        if (block_) PDStdUnmaskPasswords(block_);
    }
    ~PDStdUnmaskScope() {
        if (block_) PDStdMaskPasswords(block_);
    }
    PDStdUnmaskScope(const PDStdUnmaskScope&) = delete;
    PDStdUnmaskScope& operator=(const PDStdUnmaskScope&) = delete;

private:
    StdSecurityData* block_;
};
