#pragma once

#include "hi/CapsRecords.h"
#include "link/Status.h"

#include <cstdint>
#include <mutex>
#include <vector>

// The board's device information, sensing capabilities and streamed sensing
// data under one lock. The response chain decodes into it on the connection's
// receive thread (holding the lock for a whole frame); the accessors take the
// same lock, so a reader sees all of a frame or none of it. The lock may be
// entered again by the thread that holds it.
class tCaps : public tPlimData, public tDeviceCaps, public tPlimCaps {
public:
    tCaps();
    ~tCaps() override;

    std::recursive_mutex& CapsLock() const { return capsLock_; }

    // Empties every history and time stamp; deep also drops the histories,
    // the element records and the requested depth.
    bool Clear(bool deep);
    bool SetHistoryDepth(int32_t samples);
    // Creates one history per enabled element; needs a requested depth.
    bool PrepareStore();
    // Copies the given fields into the active ones (settings flag 1) or the defaults.
    void FinishCaps();
    // Forgets the sample-rate range; refused while any element record exists.
    bool ResetCaps();

    // The rate the board samples at; the rate clock of the data frames runs on it.
    void SetCurrentSampleRate(double rate);
    double GetCurrentSampleRate() const;

    // Newest count values of slider index, oldest first.
    bool GetSliderSamples(uint8_t index, std::vector<uint16_t>& out, uint32_t count, tStatus& status) const;
    // out[i] becomes a copy of channel-state history i (empty where there is none).
    bool GetChannelStates(std::vector<std::vector<int32_t>>& out, tStatus& status) const;
    tDeviceCaps CopyDeviceCaps() const;
    uint8_t GetBoardType(tStatus& status) const;
    uint8_t GetSupportedCounts(tStatus& status) const;
    uint8_t GetSupportedWidths(tStatus& status) const;
    float GetFirmwareVersion(tStatus& status) const;
    bool SetDataFormat(int32_t count, int32_t width, tStatus& status);
    bool GetDataFormat(int32_t& count, int32_t& width, tStatus& status) const;
    uint8_t GetChannelCount(tStatus& status) const;
    uint8_t GetSliderCount(tStatus& status) const;
    uint8_t GetGroup1DCount(tStatus& status) const;
    uint8_t GetGroup2DCount(tStatus& status) const;
    uint8_t GetGroup3DCount(tStatus& status) const;
    bool GetSampleRateRange(uint8_t& minRate, uint8_t& maxRate, tStatus& status) const;
    // Enabled elements of kind 0, 2, 3, 4, 6 or 8 (first flag 1); refresh
    // recounts and caches, otherwise the cached count of the kind is returned.
    uint8_t CountEnabled(uint8_t kind, tStatus& status, bool refresh);
    // First of the kinds 0, 2, 3, 4, 6, 8 with an enabled element; 255 if none.
    uint8_t LowestEnabledKind(tStatus& status, bool refresh);
    // Last of those kinds with an enabled element (cached counts); 255 if none.
    uint8_t HighestEnabledKind(tStatus& status);

    // Decoders of the response chain; the caller holds the lock. d[0..n-1]
    // are the bytes between the response's first payload byte and its checksum.
    void DecodeDeviceInfo(const uint8_t* p, uint32_t count);
    void DecodeBoardType(uint8_t type);
    void DecodeCapsRecord(uint8_t subCode, const uint8_t* d, uint32_t n);
    void DecodeFlagBitmap(uint8_t kindByte, const uint8_t* d, uint32_t n);
    void DecodeChannelParam(uint8_t selector, const uint8_t* d, uint32_t n);
    void DecodeSettingsFlag(uint8_t channel, uint8_t value);
    void DecodeDataFrame(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status);

    int32_t requestedDepth = 0;
    uint32_t historyDepth = 0;
    double sampleRate = 0.0;
    double historySeconds = -1.0;
    int32_t storePrepared = 0;

private:
    uint8_t CountEnabledLocked(uint8_t kind, bool refresh);

    mutable std::recursive_mutex capsLock_;
};
