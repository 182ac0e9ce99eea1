// What the system fixes of the external audio manager: the OSC addresses exchanged on the
// control connection, the source types and the port rule of the RTP and RTCP streams.
#ifndef RUV_PROTOCOL_H
#define RUV_PROTOCOL_H

#include <cstdint>

// The source type sent at registration and in "/ruv/set/type".
enum VoraAudioType { VORA_AUDIO_BASIC = 0, VORA_AUDIO_TRACKED = 1, VORA_AUDIO_ARRAY = 2 };

namespace ruv
{
// Sent by the client (type tags beside each address).
const char* const registerAddress = "/ruv/app/register";      // "siiiiiiii"
const char* const unregisterAddress = "/ruv/app/unregister";  // "i"
const char* const positionAddress = "/ruv/set/position";      // "iiiiii"
const char* const volumeAddress = "/ruv/set/volume";          // "if"
const char* const muteAddress = "/ruv/set/mute";              // "ii"
const char* const soloAddress = "/ruv/set/solo";              // "ii"
const char* const delayAddress = "/ruv/set/delay";            // "if"
const char* const typeAddress = "/ruv/set/type";              // "iii"

// Replies: "/ruv/" followed by the two pieces.
const char* const replyPrefix = "/ruv/";
const char* const regConfirmAddress = "/ruv/app/regconfirm";  // "iiii": id, rate, buffer size, base port
const char* const regDenyAddress = "/ruv/app/regdeny";        // "i": error code
const char* const typeConfirmAddress = "/ruv/type/confirm";   // "i": type in force
const char* const typeDenyAddress = "/ruv/type/deny";         // "i": error code

// The id -1 in volume and mute messages means every source.
const int allSources = -1;

// Source N with base port B: RTP to B + 4N, RTCP reports to B + 4N + 1, and the client's
// RTCP socket bound to B + 4N + 3, all on the manager's host.
const int rtpPortOffset = 0;
const int rtcpDestinationOffset = 1;
const int rtcpLocalOffset = 3;
const int portsPerSource = 4;
inline int rtpPort(int base, int id) { return base + portsPerSource * id + rtpPortOffset; }
inline int rtcpDestinationPort(int base, int id) { return base + portsPerSource * id + rtcpDestinationOffset; }
inline int rtcpLocalPort(int base, int id) { return base + portsPerSource * id + rtcpLocalOffset; }

// The payload type of the sources' RTP stream: 16-bit samples.
const int payloadType = 96;
// One RTCP sender report per second of audio.
const int reportIntervalMs = 1000;
}  // namespace ruv

#endif
