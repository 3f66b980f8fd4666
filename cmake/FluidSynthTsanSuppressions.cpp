// FluidSynth loads SoundFont samples on OpenMP threads. libgomp is not built
// with ThreadSanitizer, which therefore cannot see its futex barriers and
// reports races between its own threads' allocations. libpulse is in the
// same place: its mainloop thread and its callers hand packets and memory
// blocks over through its own lock-free lists, which the sanitizer cannot
// see either. Only the sanitizer reads this; other builds ignore the symbol.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libgomp.so.1\n"
           "called_from_lib:libgomp.so.1\n"
           "race:libpulsecommon-16.1.so\n"
           "race:libpulse.so.0\n"
           "called_from_lib:libpulsecommon-16.1.so\n"
           "called_from_lib:libpulse.so.0\n";
}
