// Run-time loading of the capture card library: one dlopen per process, kept open so that
// objects handed out stay valid until exit.
#include "captureCardLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "voraUtil.h"

namespace
{
const char* const CARD_LIBRARY = "libDeckLinkAPI.so";

// Guards the handle and factory (any thread may ask for an iterator).
std::mutex loaderMutex;
void* libraryHandle = nullptr;
cardIteratorFactory factory = nullptr;
}  // namespace

IDeckLinkIterator* createCardIterator()
{
    std::lock_guard<std::mutex> lock(loaderMutex);
    if (!factory) {
        const char* setting = getenv("VORA_CAPTURE_LIBRARY");
        const char* name = setting && *setting ? setting : CARD_LIBRARY;
        if (!libraryHandle)
            libraryHandle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!libraryHandle)
            return nullptr;
        factory = reinterpret_cast<cardIteratorFactory>(dlsym(libraryHandle, CARD_ITERATOR_FACTORY));
        if (!factory) {
            vora::printLog("createCardIterator : %s has no %s", name, CARD_ITERATOR_FACTORY);
            return nullptr;
        }
    }
    return factory();
}
