// STUN reply reading on arbitrary bytes. Byte 0 picks the source (server 0,
// server 1 or a stranger); the rest is the datagram. Whatever it holds, the
// reader stays inside it, answers 0 for the stranger, and reports only an
// IPv4 address.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/stun.h"

static const uint8_t kTransaction[STUN_TRANSACTION] = {0x14, 0x67, 0x9f, 0xe4, 0xc4, 0xd3,
                                                       0xe7, 0x4f, 0x5e, 0x9e, 0xd9, 0xfd};

static sockaddr_in loopbackPort(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    StunState state = {};
    state.server[0].address = loopbackPort(3478);
    state.server[0].valid = 1;
    state.server[1].address = loopbackPort(19302);
    state.server[1].valid = 1;
    sockaddr_in sources[3] = {loopbackPort(3478), loopbackPort(19302), loopbackPort(5000)};
    int which = data[0] % 3;
    // A copy of exactly the datagram's length, so reads past it are caught.
    size_t length = size - 1;
    uint8_t* datagram = (uint8_t*)malloc(length ? length : 1);
    if (!datagram) return 0;
    if (length) memcpy(datagram, data + 1, length);
    sockaddr_in out;
    memset(&out, 0xEE, sizeof out);
    int result = stunReplyRead(&state, kTransaction, datagram, length, &sources[which], &out);
    if (which == 2 && result != 0) abort();
    if (which != 2 && result == 0) abort();
    if (result > 0 && (result != which + 1 || out.sin_family != AF_INET)) abort();
    free(datagram);
    return 0;
}
