// The feed buffer: the tail of recent serial page packets that the local feed server streams to
// its clients, kept under the task library's lock, and the two counts of files in the program
// folder that the status datagram reports.
#pragma once
#include <cstdint>
#include <string>

namespace vqx {

// Longest the buffer may be after an append, and what is kept when it grows beyond that.
inline constexpr size_t kFeedBufferMax = 3072;
inline constexpr size_t kFeedBufferKeep = 2048;

// The buffer itself, oldest packet first. Guarded by gCriticalSection.
extern std::string gsVQXFeed4KBuff;

// Appends Text under the lock; a buffer that is then longer than kFeedBufferMax keeps only its
// last kFeedBufferKeep characters (the cut may fall inside a packet).
void Append_gsVQXFeed4KBuff(const std::string &Text);

// What a reader of the buffer gets for its position.
struct tFeedRead {
  std::string Text;       // the bytes after the reader's position, or its restart point
  uint64_t Position = 0;  // the reader's new position: the count of bytes ever appended
  bool Resumed = false;   // the reader fell behind what the buffer holds and restarted
};

// The bytes appended since iPosition, a count of bytes ever appended (0 for a new reader). A
// new reader, or one whose position has already dropped out of the buffer, gets the buffer from
// its first whole packet on (a packet ends with LF). Takes the lock while it copies.
tFeedRead ReadFeedBuffer(uint64_t iPosition);

// Empties the buffer and its count (service start and tests).
void ClearFeedBuffer();

// Recounts the "D!" files of the program folder into gORQSettings.ORQDebugFileCount.
void SetORQDebugFileCount();
// Counts the task PDF files ("TASK-*.PDF", any case) into gORQSettings.TaskPDFFileCount.
void SetTaskPDFFileCount();

}  // namespace vqx
