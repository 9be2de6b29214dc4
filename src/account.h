#pragma once
// The signed-in user.
#include <cstdint>

constexpr int ACCOUNT_TOKEN_MAX = 100;   // at most 99 bytes of text
constexpr int ACCOUNT_NAME_MAX = 96;
constexpr int ACCOUNT_AVATAR_MAX = 512;

struct Account {
    int32_t loggedIn;
    int32_t admin;
    int32_t userId;
    int32_t hidden;
    uint32_t presence;  // 0 online, 1 hidden, 2 away, 3 busy
    char token[ACCOUNT_TOKEN_MAX];
    char name[ACCOUNT_NAME_MAX];
    char avatar[ACCOUNT_AVATAR_MAX];
};
