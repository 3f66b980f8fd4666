#include "midi/MidiEventObserver.h"

#include <mutex>

namespace midisys {

namespace {

std::mutex& ObserverLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<iMidiEventObserver>& Observer()
{
    static std::shared_ptr<iMidiEventObserver> observer;
    return observer;
}

} // namespace

void SetEventObserver(std::shared_ptr<iMidiEventObserver> observer)
{
    std::lock_guard<std::mutex> g(ObserverLock());
    Observer() = std::move(observer);
}

std::shared_ptr<iMidiEventObserver> EventObserver()
{
    std::lock_guard<std::mutex> g(ObserverLock());
    return Observer();
}

} // namespace midisys
