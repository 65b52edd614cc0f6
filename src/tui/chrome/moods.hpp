// The kaomoji faces of the agent's moods and the short texts for elapsed
// times and time gaps that the chat and the transcript show.
//
// A mood is a text naming an animation set. The seven moving moods
// ("preparing", "thinking", "responding", "working", "compacting",
// "stopping", "connecting") are drawn frame by frame while something is under
// way; the resting moods ("done", "quick", "long", "tired", "failed",
// "stopped") close a finished turn with one face. A seed picks the variant or
// the face, so one turn keeps its look while the tick animates it:
//
//   std::string_view now = chrome::frame("thinking", turnSeed, tick, fast);
//   std::string_view end = chrome::face("done", finishedAt);
//
// These functions keep their lower-case names and are public: the chat and
// transcript screens of the client call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::chrome {

// The frame of a moving mood to draw at tick: the variant comes from the
// seed (a negative seed counts as 0), the frame is the tick modulo the
// variant's length (a negative tick counts as 0). With fast set, "preparing",
// "thinking", "responding" and "working" run the fast variants instead.
// Empty for a mood that does not move.
std::string_view frame(std::string_view mood, int64_t seed, int64_t tick, bool fast);

// The resting face of a resting mood, picked by the seed (a negative seed
// counts as 0); empty for a mood without faces.
std::string_view face(std::string_view mood, int64_t seed);

// The resting mood of a turn that ended on its own (neither stopped nor
// failed) after elapsedMs: "tired" over ten minutes, "long" from three
// minutes, "quick" from 1 ms to under four seconds, else "done".
std::string_view finishedMood(int64_t elapsedMs);

// A "connecting" frame whose variant depends only on the key (the host being
// reached, say), so the same key always shows the same animation.
std::string_view connectingFace(std::string_view key, int64_t tick);

// The standard 64-bit FNV-1a hash of the key's bytes.
uint64_t fnv1a(std::string_view key);

// "59s", "1m 0s", "2h 3m": whole seconds below a minute, minutes and seconds
// below an hour, else hours and the minutes within the hour.
std::string formatElapsed(int64_t milliseconds);

// "59m later", "47h later", "2d later": minutes below an hour, days from two
// days on, hours in between.
std::string formatGap(int64_t milliseconds);

}  // namespace veltra::chrome
