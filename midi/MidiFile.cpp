/*
 * Writes a type-0 Standard MIDI File while a recording runs, and reads such files back. Open
 * writes the header, a tempo at tick 0 and an end of track. Added events wait in pending_, kept in
 * time order. PlaceLocked turns those older than the reorder window into tick-stamped bytes in
 * encoded_, using the anchor and tempo clock. About once a second, WriteWholeLocked writes them
 * over the old end of track, adds a new end and then the track length. lock_ guards the writing
 * state; stateLock_ guards only the error strings. ReadMidiFile parses the subset this writer
 * produces, and MidiFileTimeOfTick maps its ticks back to microseconds.
 */
#include "midi/MidiFile.h"

#include "sys/OpenFile.h"
#include "sys/RecordFile.h"
#include "sys/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace midisys {

namespace {

// "MThd", its 4-byte length and 6 bytes of data make 14 bytes; "MTrk" takes 4 more. The track
// length therefore sits at byte 18, and the events start at byte 22.
constexpr long kTrackLengthAt = 18; // MThd chunk (14 bytes), then "MTrk"
const uint8_t kEndOfTrack[] = {0xFF, 0x2F, 0x00};

// Variable length form: 7 bits per byte, most significant group first, with the high bit set on
// every byte but the last. 200 gives groups 0x48 and 0x01, written as 0x81 0x48. Ten groups cover
// all 64 bits.
void PutVarLen(std::vector<uint8_t>& out, uint64_t value)
{
    uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && n < 10);
    while (n-- > 0)
        out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

std::vector<uint8_t> TempoEvent(uint32_t tempo)
{
    // Meta event FF 51 03 with the tempo as 24 bits, most significant first: 500000 is 0x07A120,
    // giving 07 A1 20.
    return {0xFF,
            0x51,
            0x03,
            static_cast<uint8_t>(tempo >> 16),
            static_cast<uint8_t>(tempo >> 8),
            static_cast<uint8_t>(tempo)};
}

// Bytes of a channel message, or none.
std::vector<uint8_t> ChannelMessage(uint32_t message)
{
    const uint8_t status = static_cast<uint8_t>(message);
    const uint8_t d1 = static_cast<uint8_t>(message >> 8);
    const uint8_t d2 = static_cast<uint8_t>(message >> 16);
    if (status < 0x80 || status >= 0xF0)
        return {};
    // Statuses 0xC0 to 0xDF carry one data byte, so their d2 is neither checked nor written.
    const bool one = (status & 0xE0) == 0xC0; // program change, channel pressure
    if (d1 > 0x7F || (!one && d2 > 0x7F))
        return {};
    if (one)
        return {status, d1};
    return {status, d1, d2};
}

std::vector<uint8_t> EndOfTrack(uint64_t delta)
{
    std::vector<uint8_t> end;
    PutVarLen(end, delta);
    end.insert(end.end(), std::begin(kEndOfTrack), std::end(kEndOfTrack));
    return end;
}

void PutBe32(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

} // namespace

tMidiFileWriter::~tMidiFileWriter()
{
    // Close(0) ends the track at its last event, since lastUs_ is then later than 0 (as long as
    // startUs was not negative).
    Close(0);
}

bool tMidiFileWriter::Open(const std::filesystem::path& path, int64_t startUs)
{
    int error = 0;
    bool created = false;
    // When the opener returns no file, its error code becomes the text Error() reports.
    auto file = sys::RecordFileOpener()(path, error, created);
    if (!file) {
        std::lock_guard<std::mutex> s(stateLock_);
        error_ = sys::DescribeFileError(error);
        writeFailed_ = true;
        return false;
    }
    return Open(std::move(file), path, startUs);
}

bool tMidiFileWriter::Open(std::unique_ptr<sys::iRecordFile> file, const std::filesystem::path& path,
                           int64_t startUs)
{
    // lock_ is held for the whole reset, so no add runs against a half-reset writer.
    std::lock_guard<std::mutex> g(lock_);
    if (file_) {
        std::lock_guard<std::mutex> s(stateLock_);
        error_ = "already open";
        return false;
    }
    shownPath_ = text::ShownUtf8(text::PathShown(path));
    {
        std::lock_guard<std::mutex> s(stateLock_);
        error_.clear();
    }
    writeFailed_ = false;
    failed_ = false;
    pending_.clear();
    order_ = 0;
    // Every clock starts at startUs, which becomes tick 0.
    startUs_ = anchorUs_ = newestUs_ = lastUs_ = lastWholeUs_ = diskLastUs_ = startUs;
    keptUs_ = 0;
    anchorTick_ = 0;
    tempo_ = tempoAsked_ = kDefaultTempo;
    lastTick_ = 0;
    encoded_.clear();
    encodedEnds_.clear();
    // Format 0, one track, whose length is filled in as it grows; the tempo
    // at tick 0, so readers need not assume it.
    std::vector<uint8_t> start = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kTicksPerQuarter >> 8, kTicksPerQuarter & 0xFF,
        'M', 'T', 'r', 'k', 0, 0, 0, 0};
    // The header says format 0, one track and a division of 480 (0x01 0xE0). The four zero bytes
    // after "MTrk" are the length, set just below.
    const std::vector<uint8_t> tempo = TempoEvent(kDefaultTempo);
    start.push_back(0);
    start.insert(start.end(), tempo.begin(), tempo.end());
    // diskEnd_ counts the track bytes before the end of track: delta 0 plus 6 tempo bytes makes 7.
    // With the 4-byte end (00 FF 2F 00), the length is 11.
    diskEnd_ = 1 + tempo.size();
    diskEndOfTrack_ = EndOfTrack(0);
    start.insert(start.end(), diskEndOfTrack_.begin(), diskEndOfTrack_.end());
    PutBe32(start.data() + kTrackLengthAt, diskEnd_ + diskEndOfTrack_.size());
    // Truncate(0) empties a file that already held data before the new start is written over it.
    if (!file || !file->Truncate(0) || file->WriteAt(0, start.data(), start.size()) != start.size()) {
        std::lock_guard<std::mutex> s(stateLock_);
        error_ = sys::DescribeFileError(file ? file->Error() : ENOENT);
        writeFailed_ = true;
        if (file)
            file->Close();
        return false;
    }
    file_ = std::move(file);
    open_ = true;
    return true;
}

void tMidiFileWriter::AddShortMessage(int64_t timeUs, uint32_t message)
{
    // Invalid messages are dropped before the lock is taken.
    std::vector<uint8_t> bytes = ChannelMessage(message);
    if (bytes.empty())
        return;
    std::lock_guard<std::mutex> g(lock_);
    AddLocked(timeUs, std::move(bytes), false, 0);
}

void tMidiFileWriter::AddTempo(int64_t timeUs, uint32_t microsecondsPerQuarter)
{
    // The format has three bytes for it.
    if (microsecondsPerQuarter == 0 || microsecondsPerQuarter > 0xFFFFFF)
        return;
    std::lock_guard<std::mutex> g(lock_);
    // The comparison is with the newest tempo given, not the one in force, so a repeat of a tempo
    // still pending is not queued twice.
    if (microsecondsPerQuarter == tempoAsked_)
        return;
    tempoAsked_ = microsecondsPerQuarter;
    AddLocked(timeUs, TempoEvent(microsecondsPerQuarter), true, microsecondsPerQuarter);
}

void tMidiFileWriter::AddLocked(int64_t timeUs, std::vector<uint8_t> bytes, bool tempo, uint32_t tempoValue)
{
    if (!file_ || failed_)
        return;
    // Mostly in order already: the place is found from the end.
    auto at = pending_.end();
    // The scan steps back only past strictly later events, so events with equal times keep their
    // arrival order.
    while (at != pending_.begin() && std::prev(at)->timeUs > timeUs)
        --at;
    pending_.insert(at, {timeUs, order_++, std::move(bytes), tempo, tempoValue});
    newestUs_ = std::max(newestUs_, timeUs);
    // Everything at least kReorderUs older than the newest time is placed. With the newest event
    // at 5.3 s, events up to 4.3 s go.
    PlaceLocked(newestUs_ - kReorderUs);
    // lastWholeUs_ moves only on a successful write. A failed write sets failed_, which stops
    // further adds.
    if (newestUs_ - lastWholeUs_ >= kWholeEveryUs && WriteWholeLocked(0))
        lastWholeUs_ = newestUs_;
}

void tMidiFileWriter::Flush(int64_t nowUs)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!file_ || failed_)
        return;
    // A Flush moves time forward with no events, so a quiet stretch still gets placed and written.
    newestUs_ = std::max(newestUs_, nowUs);
    PlaceLocked(newestUs_ - kReorderUs);
    if (newestUs_ - lastWholeUs_ >= kWholeEveryUs && WriteWholeLocked(0))
        lastWholeUs_ = newestUs_;
}

void tMidiFileWriter::PlaceLocked(int64_t upToUs)
{
    size_t n = 0;
    while (n < pending_.size() && pending_[n].timeUs <= upToUs) {
        const tPending& e = pending_[n];
        // A repeated controller value is skipped but still counted, so the erase below removes it
        // too.
        if (!e.tempo && RepeatsControllerLocked(e.bytes)) {
            ++n;
            continue;
        }
        EncodeEventLocked(e.timeUs, e.bytes);
        // The tempo meta is encoded at the old tempo, at the tick where it takes effect; only
        // after that does the anchor move. A double anchorTick_ keeps rounding from adding up
        // across tempo changes.
        if (e.tempo) {
            // From here on ticks count at the new tempo.
            const int64_t at = std::max(e.timeUs, lastUs_);
            anchorTick_ = TickAtLocked(at);
            anchorUs_ = at;
            tempo_ = e.tempoValue;
        }
        ++n;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(n));
}

bool tMidiFileWriter::RepeatsControllerLocked(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() != 3 || (bytes[0] & 0xF0) != 0xB0)
        return false;
    auto& values = controllers_[bytes[0] & 0x0F];
    // A reset forgets the known values, so the values that follow are written again; the reset
    // itself is written.
    if (bytes[1] == kResetAllControllers) {
        values.fill(-1);
        return false;
    }
    // Channel mode messages (120 and up) act each time they come.
    if (bytes[1] >= 120)
        return false;
    if (values[bytes[1]] == bytes[2])
        return true;
    values[bytes[1]] = bytes[2];
    return false;
}

double tMidiFileWriter::TickAtLocked(int64_t timeUs) const
{
    // At the default 500000 µs per quarter, 250000 µs after the anchor is 250000 × 480 / 500000 =
    // 240 ticks.
    return anchorTick_ + static_cast<double>(timeUs - anchorUs_) * kTicksPerQuarter / tempo_;
}

void tMidiFileWriter::EncodeEventLocked(int64_t timeUs, const std::vector<uint8_t>& bytes)
{
    // One that came later than the window allowed goes out at once.
    const int64_t at = std::max(timeUs, lastUs_);
    // Times before tick 0 clamp to 0. Rounding never goes below lastTick_, so deltas stay
    // non-negative.
    const double exact = std::max(TickAtLocked(at), 0.0);
    const uint64_t tick = std::max<uint64_t>(static_cast<uint64_t>(std::llround(exact)), lastTick_);
    PutVarLen(encoded_, tick - lastTick_);
    encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
    // The end offset and time of each event let a partial write keep the whole events that landed.
    encodedEnds_.emplace_back(encoded_.size(), at);
    lastUs_ = at;
    lastTick_ = tick;
}

// The events encoded so far and an end of track after them go where the
// last end of track stood, in one write; then the track's length. A write
// that lands only in part keeps the events it holds whole.
bool tMidiFileWriter::WriteWholeLocked(uint64_t endDelta)
{
    if (!file_ || failed_)
        return false;
    if (!file_->StillThere()) {
        FailLocked("find", file_->Error());
        return false;
    }
    // The offset where the last end of track starts; the new bytes overwrite it.
    const uint64_t eventsAt = kTrackLengthAt + 4 + diskEnd_;
    const std::vector<uint8_t> end = EndOfTrack(endDelta);
    // Written from a copy, so encoded_ stays intact until the write is confirmed.
    std::vector<uint8_t> out = encoded_;
    out.insert(out.end(), end.begin(), end.end());
    const size_t landed = file_->WriteAt(eventsAt, out.data(), out.size());
    uint8_t length[4];
    if (landed == out.size()) {
        // The length counts the old events, the new ones and the new end of track.
        PutBe32(length, diskEnd_ + encoded_.size() + end.size());
        if (file_->WriteAt(kTrackLengthAt, length, 4) == 4) {
            diskEnd_ += encoded_.size();
            diskEndOfTrack_ = end;
            if (!encodedEnds_.empty())
                diskLastUs_ = encodedEnds_.back().second;
            keptUs_ = diskLastUs_ - startUs_;
            encoded_.clear();
            encodedEnds_.clear();
            return true;
        }
        FailLocked("update the length of", file_->Error());
    } else {
        FailLocked("write", file_->Error());
        // The whole events that landed, with an end of track in bytes that
        // landed too, so that no room on the disk is needed.
        const std::vector<uint8_t> stop = EndOfTrack(0);
        size_t keep = encodedEnds_.size();
        // The stop is written over bytes that already landed, so it needs no new space. With 10
        // bytes landed and events ending at 3, 7 and 12, only the first is kept: 3 + 4 ≤ 10.
        while (keep > 0 && encodedEnds_[keep - 1].first + stop.size() > landed)
            --keep;
        if (keep > 0) {
            const size_t bytes = encodedEnds_[keep - 1].first;
            PutBe32(length, diskEnd_ + bytes + stop.size());
            if (file_->WriteAt(eventsAt + bytes, stop.data(), stop.size()) == stop.size() &&
                file_->WriteAt(kTrackLengthAt, length, 4) == 4 &&
                file_->Truncate(eventsAt + bytes + stop.size())) {
                diskLastUs_ = encodedEnds_[keep - 1].second;
                keptUs_ = diskLastUs_ - startUs_;
                // False even when salvaged: failed_ is already set, so nothing more is written.
                return false;
            }
        }
    }
    // Back to the file as it last was whole: its end of track again where
    // it stood (the length still counts it), the rest cut away.
    file_->WriteAt(eventsAt, diskEndOfTrack_.data(), diskEndOfTrack_.size());
    PutBe32(length, diskEnd_ + diskEndOfTrack_.size());
    file_->WriteAt(kTrackLengthAt, length, 4);
    file_->Truncate(eventsAt + diskEndOfTrack_.size());
    return false;
}

bool tMidiFileWriter::Close(int64_t endUs)
{
    std::lock_guard<std::mutex> g(lock_);
    // Never opened or already closed: the result only says whether an error was recorded, for
    // example by a failed Open.
    if (!file_)
        return Error().empty();
    if (!failed_) {
        // On close the reorder window no longer applies: everything pending is placed.
        PlaceLocked(std::numeric_limits<int64_t>::max());
        const double endTick = TickAtLocked(std::max(endUs, lastUs_));
        const uint64_t end =
            std::max<uint64_t>(static_cast<uint64_t>(std::llround(std::max(endTick, 0.0))), lastTick_);
        WriteWholeLocked(end - lastTick_);
    }
    // The file is closed even after a failure. file_ is then reset, so later adds return at once.
    if (!file_->Close())
        FailLocked("close", file_->Error());
    file_.reset();
    open_ = false;
    return Error().empty();
}

std::string tMidiFileWriter::Error() const
{
    std::lock_guard<std::mutex> s(stateLock_);
    return error_;
}

std::string tMidiFileWriter::Reason() const
{
    std::lock_guard<std::mutex> s(stateLock_);
    return reason_;
}

// Fail records a reason only; failed_ and writeFailed_ stay as they are, so events keep being
// written.
void tMidiFileWriter::Fail(const std::string& why)
{
    std::lock_guard<std::mutex> s(stateLock_);
    if (error_.empty())
        error_ = why;
}

void tMidiFileWriter::FailLocked(const char* what, int error)
{
    // Called with lock_ held; stateLock_ is taken inside it, and the first message and reason are
    // the ones kept.
    failed_ = true;
    std::lock_guard<std::mutex> s(stateLock_);
    if (error_.empty())
        error_ = std::string("cannot ") + what + " " + shownPath_ + ": " + sys::DescribeFileError(error);
    if (reason_.empty())
        reason_ = sys::DescribeFileError(error);
    writeFailed_ = true;
}

bool ReadMidiFile(const std::filesystem::path& path, tMidiFileContents& out)
{
    std::FILE* f = sys::OpenFile(path, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> b;
    // The whole file is read into memory through a 64 KiB stack buffer.
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
               static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
    };
    // Only the first chunk after the 14-byte header is read, and it must be "MTrk".
    if (b.size() < 22 || std::memcmp(b.data(), "MThd", 4) != 0 || be32(4) != 6 ||
        std::memcmp(b.data() + 14, "MTrk", 4) != 0)
        return false;
    out.format = static_cast<uint16_t>(b[8] << 8 | b[9]);
    out.tracks = static_cast<uint16_t>(b[10] << 8 | b[11]);
    out.division = static_cast<uint16_t>(b[12] << 8 | b[13]);
    const uint64_t length = be32(18);
    // The length is held in 64 bits, so 22 + length cannot overflow.
    if (22 + length > b.size())
        return false;
    const size_t end = 22 + static_cast<size_t>(length);
    size_t p = 22;
    uint64_t tick = 0;
    out.events.clear();
    while (p < end) {
        uint64_t delta = 0;
        int groups = 0;
        while (true) {
            // At most four groups, the 28-bit limit the format sets for a delta.
            if (p >= end || ++groups > 4)
                return false;
            const uint8_t c = b[p++];
            delta = delta << 7 | (c & 0x7F);
            if (!(c & 0x80))
                break;
        }
        tick += delta;
        if (p >= end)
            return false;
        tMidiFileEvent e;
        e.tick = tick;
        const uint8_t status = b[p];
        size_t size;
        if (status == 0xFF) {
            if (p + 3 > end)
                return false;
            size = 3 + b[p + 2]; // lengths below 128 only, as written here
        } else if (status >= 0x80 && status < 0xF0) {
            size = (status & 0xE0) == 0xC0 ? 2 : 3;
        } else {
            return false; // running status and system events are not written here
        }
        if (p + size > end)
            return false;
        e.bytes.assign(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + size));
        p += size;
        out.events.push_back(std::move(e));
        // Reading stops at the first end of track; it succeeds only if that end is exactly the
        // chunk's end.
        if (status == 0xFF && out.events.back().bytes[1] == 0x2F)
            return p == end;
    }
    return false; // no end of track
}

// Sums the time of each segment between tempo changes. With division 480 and a tempo of 250000
// from tick 960, tick 1440 is 960 × 500000 / 480 + 480 × 250000 / 480 = 1250000 µs. A division of
// 0 falls back to 480.
int64_t MidiFileTimeOfTick(const tMidiFileContents& file, uint64_t tick)
{
    double us = 0;
    uint64_t at = 0;
    uint32_t tempo = tMidiFileWriter::kDefaultTempo;
    const double division = file.division ? file.division : tMidiFileWriter::kTicksPerQuarter;
    for (const tMidiFileEvent& e : file.events) {
        if (e.tick > tick)
            break;
        if (e.bytes.size() == 6 && e.bytes[0] == 0xFF && e.bytes[1] == 0x51) {
            us += static_cast<double>(e.tick - at) * tempo / division;
            at = e.tick;
            tempo =
                static_cast<uint32_t>(e.bytes[3]) << 16 | static_cast<uint32_t>(e.bytes[4]) << 8 | e.bytes[5];
        }
    }
    us += static_cast<double>(tick - at) * tempo / division;
    return std::llround(us);
}

} // namespace midisys
