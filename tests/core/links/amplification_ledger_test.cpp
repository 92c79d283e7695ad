// What the UDP server sends back to a source address: bounded by what the
// address sent (three times its bytes plus a small allowance) until it
// holds a TCP connection to the device.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "core/links/AmplificationLedger.h"

namespace {

constexpr uint32_t kHost = 0x0701007F;  // 127.0.1.7, network byte order
constexpr size_t kRead = 48;            // a quick-file read datagram
constexpr size_t kFragment = 26 + 1400;  // one 0x00FB fragment of its answer

// Fragments of the answer admitted, of `count`.
size_t admitted(CAmplificationLedger& ledger, uint32_t address, size_t count, size_t bytes) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += ledger.admitSend(address, bytes) ? 1 : 0;
    return n;
}

}  // namespace

TEST(AmplificationLedger, AnUnprovenAddressGetsAFewTimesWhatItSentAndAProvenOneEverything) {
    struct Case {
        bool proven;
        size_t fragments;  // of the 43 a 60,000-byte read answers with
    };
    // 3 x 48 + 4096 = 4240 bytes: two whole fragments.
    for (const Case c : {Case{false, 2}, Case{true, 43}}) {
        CAmplificationLedger ledger;
        ledger.setProof([&c](uint32_t address) { return c.proven && address == kHost; });
        ledger.received(kHost, kRead);
        EXPECT_EQ(admitted(ledger, kHost, 43, kFragment), c.fragments) << c.proven;
        EXPECT_EQ(ledger.refusedSends(), 43 - c.fragments);
    }
}

TEST(AmplificationLedger, BytesOutStayWithinThreeTimesBytesInPlusTheAllowance) {
    CAmplificationLedger ledger;
    uint64_t in = 0;
    uint64_t out = 0;
    // A flood of reads, each answered with as much as the ledger lets through.
    for (int i = 0; i < 1000; ++i) {
        ledger.received(kHost, kRead);
        in += kRead;
        for (int f = 0; f < 43; ++f) {
            if (ledger.admitSend(kHost, kFragment)) out += kFragment;
        }
    }
    EXPECT_LE(out, CAmplificationLedger::kFactor * in + CAmplificationLedger::kAllowance);
    EXPECT_GE(out, CAmplificationLedger::kFactor * in + CAmplificationLedger::kAllowance - kFragment);
}

TEST(AmplificationLedger, AnUnprovenHostReadingInSmallStepsGetsEveryAnswer) {
    CAmplificationLedger ledger;
    // 4,000 bytes in steps of 64: 63 reads, each answered by one fragment of
    // 26 + 40 + 64 bytes, far past the allowance in all.
    size_t answered = 0;
    for (int step = 0; step < 63; ++step) {
        ledger.received(kHost, kRead);
        answered += ledger.admitSend(kHost, 26 + 40 + 64) ? 1 : 0;
    }
    EXPECT_EQ(answered, 63u);
    EXPECT_EQ(ledger.refusedSends(), 0u);
}

TEST(AmplificationLedger, ManyForgedSourcesDoNotEachGetTheAllowanceAgain) {
    CAmplificationLedger ledger;
    // Every address the table holds got the allowance once; a newcomer past
    // the table's size gets only three times its bytes.
    for (uint32_t a = 1; a <= CAmplificationLedger::kAddresses; ++a) {
        ledger.received(a, kRead);
        EXPECT_TRUE(ledger.admitSend(a, CAmplificationLedger::kAllowance));
    }
    EXPECT_EQ(ledger.addresses(), CAmplificationLedger::kAddresses);
    uint64_t out = 0;
    for (uint32_t a = 100000; a < 110000; ++a) {
        ledger.received(a, kRead);
        while (ledger.admitSend(a, 16)) out += 16;
    }
    EXPECT_LE(out, CAmplificationLedger::kFactor * kRead * 10000);
    EXPECT_EQ(ledger.addresses(), CAmplificationLedger::kAddresses);
}
