// Preloaded into the program by a test: every decoder that FFmpeg opens is
// written to the file named by GLOWBEAT_TEST_DECODER_LOG, one a line as
// "name type", so the test can see which decoders ran.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int avcodec_open2(AVCodecContext* context,
                                                                    const AVCodec* codec,
                                                                    AVDictionary** options) {
  using Open = int (*)(AVCodecContext*, const AVCodec*, AVDictionary**);
  // The program loads FFmpeg later and privately, with its reader module:
  // the real function is found in the library already loaded by then.
  static const auto real = [] {
    void* library = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Open>(dlsym(library != nullptr ? library : RTLD_NEXT, "avcodec_open2"));
  }();
  const int result = real(context, codec, options);
  const AVCodec* opened = codec != nullptr ? codec : context->codec;
  if (const char* log = std::getenv("GLOWBEAT_TEST_DECODER_LOG"); log != nullptr && result >= 0 && opened) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s %d\n", opened->name, static_cast<int>(opened->type));
      std::fclose(f);
    }
  }
  return result;
}
