// Read by jemalloc when the program starts. Huge pages: a fresh image buffer faulted in 4 KiB
// pages costs more than decoding and encoding it. Two arenas: the image workers then reuse
// each other's freed buffers instead of faulting in new ones.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "thp:always,narenas:2";
}
