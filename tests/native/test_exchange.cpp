/*
 * Tests how bus::send_frame gets the line ready before it writes a request. It asks a ScriptedPort
 * how much input is waiting, throws away stale bytes with a pause between passes, and gives up
 * with a timeout when the line stays busy. The port records every query, sleep, write, step and
 * late notice, so each test checks those records instead of real timing.
 */
#include <gtest/gtest.h>

#include "bus/exchange.hpp"
#include "scripted_port.hpp"

namespace {

using namespace jointbus;
using testkit::Bytes;
using testkit::hex;
using testkit::ScriptedPort;

const Bytes kFrame = hex("FF FF 01 02 01 FB");

TEST(Drain, QuietLineWritesAtOnce) {
    ScriptedPort port;
    // With nothing waiting, one query for input comes before the write and no pause is taken.
    EXPECT_TRUE(bus::send_frame(port, kFrame, 0).ok());
    EXPECT_EQ(port.waiting_queries, 1);
    EXPECT_TRUE(port.sleeps.empty());
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], kFrame);
    // The request's step, with its size for the wire time; nothing failed.
    EXPECT_EQ(port.steps, std::vector<std::size_t>{kFrame.size()});
    EXPECT_TRUE(port.late.empty());
}

TEST(Drain, StaleBytesAreDiscarded) {
    ScriptedPort port;
    port.feed(hex("01 02 03 04 05"));
    EXPECT_TRUE(bus::send_frame(port, kFrame, 0).ok());
    EXPECT_TRUE(port.rx.empty());
    ASSERT_EQ(port.sleeps.size(), 1u);
    // Discarding the stale bytes costs exactly one pause of 5 ms before the line is checked again.
    EXPECT_EQ(port.sleeps[0].nanos, 5'000'000u);
    EXPECT_EQ(port.waiting_queries, 3);
    EXPECT_EQ(port.writes.size(), 1u);
    // The drain reads in a step of its own, not on the last exchange's deadline.
    EXPECT_EQ(port.steps, (std::vector<std::size_t>{0, kFrame.size()}));
}

TEST(Drain, BytesStillArrivingAfterAPassAreDrainedAgain) {
    ScriptedPort port;
    port.feed(hex("01"));
    port.arrive_on_sleep = hex("02");
    EXPECT_EQ(bus::send_frame(port, kFrame, 0).text(), "Timeout error");
    // Three pauses and no write: the drain passes are bounded, so a byte that keeps arriving ends
    // in a timeout instead of a loop.
    EXPECT_EQ(port.sleeps.size(), 3u);
    EXPECT_TRUE(port.writes.empty());
}

TEST(Drain, LineThatNeverGoesQuiet) {
    ScriptedPort port;
    port.endless = true;
    EXPECT_EQ(bus::send_frame(port, kFrame, 0).text(), "Timeout error");
    EXPECT_EQ(port.sleeps.size(), 3u);
    EXPECT_TRUE(port.writes.empty());
}

TEST(Drain, FailuresAreReportedUnchangedOrAsTimeout) {
    ScriptedPort waiting;
    waiting.fail_waiting = true;
    EXPECT_EQ(bus::send_frame(waiting, kFrame, 0).text(), "Input/output error");
    EXPECT_TRUE(waiting.writes.empty());

    ScriptedPort write;
    write.fail_write = true;
    // A failed write comes back as a timeout, not as the port's own error, unlike the failed
    // waiting query above, which is passed on unchanged.
    EXPECT_EQ(bus::send_frame(write, kFrame, 0).text(), "Timeout error");
    // Part of the frame may be out: the next exchange settles first.
    EXPECT_EQ(write.late, std::vector<std::size_t>{0});
    EXPECT_TRUE(waiting.late.empty());
}

}  // namespace
