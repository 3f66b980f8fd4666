// FluidSynth loads SoundFont samples on OpenMP threads. libgomp is not built
// with ThreadSanitizer, which therefore cannot see its futex barriers and
// reports races between its own threads' allocations. Only the sanitizer
// reads this; other builds ignore the symbol.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libgomp.so.1\n"
           "called_from_lib:libgomp.so.1\n";
}
