// Hand-over of frames between the drawing thread and the network thread without copying.
#include "voraDoubleBuf.h"

#include "voraUtil.h"

voraDoubleBuf::voraDoubleBuf()
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&releasedCond, nullptr);
    pthread_cond_init(&readyCond, nullptr);
}

voraDoubleBuf::~voraDoubleBuf()
{
    if (frames[1] != frames[0])
        delete frames[1];
    delete frames[0];
    pthread_cond_destroy(&readyCond);
    pthread_cond_destroy(&releasedCond);
    pthread_mutex_destroy(&mutex);
}

int voraDoubleBuf::init(voraPixelData* const* given)
{
    if (given == nullptr || given[0] == nullptr || given[1] == nullptr) {
        vora::printLog("voraDoubleBuf::init : a frame is NULL");
        return -1;
    }
    pthread_mutex_lock(&mutex);
    frames[0] = given[0];
    frames[1] = given[1];
    frontIdx = 0;
    pending = 0;
    pthread_mutex_unlock(&mutex);
    return 0;
}

voraPixelData* voraDoubleBuf::getBuffer(int index)
{
    if (index != 0 && index != 1) {
        vora::printLog("voraDoubleBuf::getBuffer : invalid buffer access");
        return nullptr;
    }
    return frames[index];
}

voraPixelData* voraDoubleBuf::getFrontBuffer() { return frames[frontIdx.load()]; }

voraPixelData* voraDoubleBuf::getBackBuffer()
{
    pthread_mutex_lock(&mutex);
    while (pending == 0)
        pthread_cond_wait(&readyCond, &mutex);
    if (pending < 0) {
        pthread_mutex_unlock(&mutex);
        return nullptr;
    }
    // The lock stays held until releaseBackBuffer, so swapBuffer waits for the send.
    backHeld = true;
    backHolder = pthread_self();
    return frames[1 - frontIdx];
}

int voraDoubleBuf::releaseBackBuffer()
{
    // Only the thread that took the frame holds the lock; nobody else may unlock it.
    if (!backHeld || !pthread_equal(backHolder, pthread_self()))
        return 0;
    backHeld = false;
    bool released = false;
    if (pending > 0) {
        pending -= 1;
        released = pending == 0;
    }
    pthread_mutex_unlock(&mutex);
    if (released)
        pthread_cond_broadcast(&releasedCond);
    return 0;
}

int voraDoubleBuf::swapBuffer()
{
    pthread_mutex_lock(&mutex);
    while (pending > 0)
        pthread_cond_wait(&releasedCond, &mutex);
    if (pending < 0) {
        pthread_mutex_unlock(&mutex);
        return -1;
    }
    pending = 1;
    frontIdx.store(1 - frontIdx.load());
    swapped = true;
    pthread_mutex_unlock(&mutex);
    pthread_cond_broadcast(&readyCond);
    return 0;
}

int voraDoubleBuf::resendBuffer(int n)
{
    pthread_mutex_lock(&mutex);
    if (pending >= 0 && n > 0)
        pending += n;
    pthread_mutex_unlock(&mutex);
    pthread_cond_broadcast(&readyCond);
    return 0;
}

void voraDoubleBuf::releaseLocks()
{
    pthread_mutex_lock(&mutex);
    pending = -1;
    pthread_mutex_unlock(&mutex);
    pthread_cond_broadcast(&readyCond);
    pthread_cond_broadcast(&releasedCond);
}

int voraDoubleBuf::bufSize()
{
    if (frames[0] == nullptr) {
        vora::printLog("voraDoubleBuf::bufSize : buffers are not initialized");
        return -1;
    }
    return 2 * frames[0]->bufSize;
}

bool voraDoubleBuf::isBusy()
{
    // A send in progress holds the lock: that alone makes a swap wait.
    if (pthread_mutex_trylock(&mutex) != 0)
        return true;
    bool busy = pending > 0;
    pthread_mutex_unlock(&mutex);
    return busy;
}

bool voraDoubleBuf::isShutDown()
{
    pthread_mutex_lock(&mutex);
    bool result = pending < 0;
    pthread_mutex_unlock(&mutex);
    return result;
}
