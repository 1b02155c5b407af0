// The paging-feed client: one TCP connection to the maker's feed at a time, announced with the
// hello line; every line it reads is cleaned and handed to the page dispatcher with the source
// "TCP". A connection ends when the feed falls silent, a read waits too long or the line drops.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sockets.h"
#include "platform/stopsignal.h"

namespace vqx {

inline constexpr int32_t kFeedPort = 15167;
inline constexpr const char *kFeedHeartbeatFile = "VQXSRVC-Zellico-Heartbeat.TXT";
inline constexpr const char *kConnectionStatusFile = "VQXSRVC-MSG.TXT";
inline constexpr const char *kFeedThreadName = "ServiceMain.ZellicoTCPFeedThread";
// Colour codes the feed puts in its lines.
inline constexpr const char *kFeedBrightGreen = "\033[0;92m";
inline constexpr const char *kFeedBrightWhite = "\033[0;97m";

// At a stop the client hands on the whole lines that have come (at most this many) and names
// the part of a line whose end has not come.
inline constexpr int kFeedStopLinesMax = 20000;
inline constexpr const char *kFeedStopPartLineText =
    "STOP:TCP feed: the start of a line whose end had not come was dropped.";
inline constexpr const char *kFeedStopLostText = "STOP:TCP feed: page lost at the stop: ";

// Times of the feed client; tests shorten them.
struct tFeedClientTiming {
  int Port = kFeedPort;
  int ConnectTimeoutMs = 20000;
  int ReadTimeoutMs = 300000;     // one read waits at most this long
  int SilenceMs = 120000;         // the connection ends when no non-empty line came for this long
  int SilenceExtraMaxMs = 9900;   // a random 0 .. this (in tenths of a second) is added once at the start
  int PauseMs = 3000;             // pause after a connection without lines (none after one with)
  int PauseMaxMs = 60000;         // the pause doubles up to this while no line comes in
  size_t MaxLineLength = 16384;
};

// A feed-client thread runs; the thread clears it on every way out.
extern std::atomic<bool> gbiTCPZellicoFeedThreadRunning;

// The feed line as the dispatcher gets it before parsing: the first bright-green and bright-white
// codes removed, bytes below 32 or from 128 up as "~" (DEL stays), and a leading time-of-day word
// ("hh:nn:ss.zzz ") cut off.
std::string CleanFeedLine(const std::string &sLine);
// The going count of a line: the number in the five characters after " G=", 0 when they are not
// one whole number; -1 when the line carries no " G=".
int32_t GoingCountOfLine(const std::string &sLine);
// The hello line (with its CR LF) the client announces itself with.
std::string FeedHelloLine();

// Writes "VQXSRVC-MSG.TXT" with the connection state.
void UpdateConnectionStatus(const std::string &sCallingFunction);

// One connection (connect attempts, hello, read loop, end). True when at least one non-empty line
// came. Stop cuts every wait short; the whole lines that have come by then are handed on through
// HandPageOnAtStop (pagehandoff.h).
bool RunFeedConnection(const tFeedClientTiming &Timing, const platform::tStopSignal &Stop);

// The thread body: one connection, then, when it brought no line, the pause before the next one
// may start (growing from PauseMs to PauseMaxMs while connections bring none); clears
// gbiTCPZellicoFeedThreadRunning when it ends, whatever way it ends.
void ZellicoTCPFeedThread(const platform::tStopSignal &Stop, const tFeedClientTiming &Timing = {});

// Closes the current connection, if any (the settings reload switched the feed off).
void DisconnectZellicoTCP();

}  // namespace vqx
