#pragma once

// The radio operations of first- to third-generation units and of a radio module attached by itself: one request
// frame and its reply each, built from the frames of RadioBridgeFrames.h. They return 0 for success and 1 for a
// radio failure. The bracket of controller commands 49 and 50 around them is the worker's (it owns the controller
// link); its result rules are here.

#include "RadioBridgeFrames.h"

#include <functional>

namespace radioops {

// Radio API ids.
namespace api {
constexpr int QualityWrite = 75;
constexpr int QualityRead = 76;
constexpr int BroadcastWrite = 78;
constexpr int RegionRead = 87;
constexpr int RegionWrite = 88;
constexpr int BroadcastRead = 89;
constexpr int BandwidthRead = 93;
constexpr int BandwidthWrite = 103;
constexpr int PairedListRead = 171;
constexpr int Restart = 255;
constexpr int ExtendedStatus = 334;
constexpr int NameWrite = 345;
constexpr int NameRead = 346;
constexpr int RegionChangeByte = 358;
constexpr int ChannelBlockWrite = 359;
constexpr int DebugSwitch = 361;
constexpr int ChannelBlockRead = 363;
constexpr int RegistrationStart = 400;
constexpr int RegistrationPacketRead = 401;
constexpr int RegistrationPacketWrite = 402;
constexpr int RegistrationStatus = 403;
constexpr int TraceLevel = 1007;
} // namespace api

// Radio configuration storage cells.
namespace cell {
constexpr int Region = 1;
constexpr int ReceiverChannels = 118;
constexpr int Quality = 124;
constexpr int TransmitterChannels = 127;
} // namespace cell

constexpr quint32 kNameBlockAddress = 0x001E3050;
constexpr int kNameBlockLength = 30;
constexpr quint32 kWordAddressDirect = 0x00030010;
constexpr quint32 kWordAddressBridged = 0x00040010;

constexpr int kReplyBuffer = 128;
constexpr int kMaxCellBytes = 253;
constexpr int kMaxApiBytes = 252;
constexpr int kApiEcho = 3;
constexpr int kSendTimeoutS = 10;
constexpr int kReplyTimeoutS = 10;
constexpr int kSlowReplyTimeoutS = 20;
constexpr int kRestoreTimeoutS = 50;
constexpr int kSideTries = 5;
constexpr qint64 kSideRetryPauseMs = 4;
constexpr qint64 kRestartPauseMs = 250;

// 0 with at most *length (capacity on entry) cell bytes and *length the bytes stored.
int storageSet(RadioLink &link, int cellId, const quint8 *data, int length);
int storageGet(RadioLink &link, int cellId, quint8 *data, int *length);
int writeNameBlock(RadioLink &link, const quint8 *block, int length);
int readNameBlock(RadioLink &link, quint8 *block, int *length);
int readWord(RadioLink &link, quint8 *word, int *length, bool bridgedAddress);
int apiSet(RadioLink &link, int apiId, const quint8 *data, int length);
int apiSetResend(RadioLink &link, int apiId, const quint8 *data, int length, int resends);
// The reply less its three-byte echo; a reply shorter than the echo is an empty result.
int apiGet(RadioLink &link, int apiId, const quint8 *data, int length, quint8 *reply, int *replyLength);
int debugSet(RadioLink &link, bool on);
int storageRestore(RadioLink &link, bool thirdGeneration);
int getVersion(RadioLink &link, quint8 *version, int *length);
// 0 with *side 1 (transmitter) or 2 (receiver); any other answer is no side.
int getSide(RadioLink &link, int *side);
// The radio's part of a restart (op 255 and its pauses); reconnecting a radio attached by itself is the worker's.
int systemRestart(RadioLink &link);
int osdKey(RadioLink &link, quint8 key);
int pairMode(RadioLink &link);
int osdScanMacro(RadioLink &link);

// A radio version is usable only with all three numbers and a major other than 0.
bool versionUsable(const quint8 *version, int length);

// The API data of a fourth-generation unit's bridged API command: 12 34 01, the length big-endian, the data.
int wrapForFourthGeneration(const quint8 *data, int length, quint8 *out);
constexpr int kWrapOverhead = 5;

// The bracket's result rules. A non-zero result of command 49 is returned before anything else is sent.
enum class BracketRule {
    A, // the operation's result unless command 50 failed
    B, // the operation's result
    C, // command 50's result
};
int runBracketed(BracketRule rule, const std::function<int()> &open, const std::function<int()> &operation,
                 const std::function<int()> &close);

} // namespace radioops
