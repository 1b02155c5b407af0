// The service's weekday event log ("VQXSRVC-EventLog-Mon.txt" ...) and the status datagram that
// carries an event with a snapshot of the settings and counters to the maker's host.
#pragma once
#include <string>

#include "common/compat.h"

namespace vqx {

// "VQXSRVC-EventLog-" + the English short weekday name of dt + ".txt".
std::string EventLogFileName(TDateTime dt);

// Appends "dd/mm/yy hh:nn:ss.zzz SelfName sText" + CR LF to today's event log in one write, so
// lines of several threads never mix; with bSendStatus the text then goes out as a status
// datagram. A line that cannot be written is lost; the datagram is still sent.
// The start's and the stop's lines ("START:...", "STOP:...") and the lines that say something was
// lost or not written (iJournal, a priority of xov32.h) go to the service manager's journal
// first (JournalLine); the start's and the stop's at kJournalNotice unless iJournal says other.
void WriteEventLog(const std::string &sText, bool bSendStatus, int32_t iJournal = 0);

// The status datagram's text for an event, from the values as they stand (no escaping).
std::string StatusDatagramText(const std::string &sEvent);

// Sends the status datagram for sEvent to the maker's status host on UDP 15171, with the file
// counters refreshed (only when the datagram goes out or waits for its host's answer). True when it
// was handed to the network, or waits for the answer to its host name (looked up beside the
// caller); false (and nothing reported) when the name is down (its lookup failed and is not due
// again yet) or the datagram cannot be sent.
bool PhoneHomeUDP15171(const std::string &sEvent);

}  // namespace vqx
