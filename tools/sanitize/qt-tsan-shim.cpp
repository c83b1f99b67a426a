// Makes Qt's locks, thread waits and joins visible to ThreadSanitizer, for the suites run by scripts/sanitize.
//
// Debian's Qt is not built with -fsanitize=thread: a QMutex taken in one thread and released in another, a
// QWaitCondition that hands data over, or a QThread::wait() that ends a worker all happen inside Qt, where TSan cannot
// see them, and every worker test then reports races that are not there. Preloaded in front of Qt, this library
// takes the calls our code makes into those classes, lets Qt do the work, and tells TSan about the ordering each one
// gives (release before unlocking or waking, acquire after locking or being woken). It is a developer's tool only.
//
// Built by scripts/sanitize (not compiled with any sanitizer):
//   g++ -O1 -fPIC -shared -DQT_NO_VERSION_TAGGING qt-tsan-shim.cpp $(pkg-config --cflags Qt5Core) -o libqt-tsan-shim.so -ldl -lpthread
//
// Calls that Qt makes to itself inside its own library are not seen (they do not go through the dynamic linker), so
// reports from Qt's own threads (host lookup, network, D-Bus) may remain; the project's code never relies on those.
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QWaitCondition>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <set>

// Weak: the library may also be loaded into programs without TSan (the shell and Python helpers the tests start).
extern "C" void __tsan_acquire(void *addr) __attribute__((weak));
extern "C" void __tsan_release(void *addr) __attribute__((weak));

namespace {

void acquire(const void *addr)
{
    if (__tsan_acquire)
        __tsan_acquire(const_cast<void *>(addr));
}

void release(const void *addr)
{
    if (__tsan_release)
        __tsan_release(const_cast<void *>(addr));
}

// The next definition of a symbol after this library: Qt's own (or TSan's, for pthread_create).
template <typename F>
F next(const char *mangledName)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, mangledName));
}

} // namespace

// ---- Locks ----

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    real(this);
    acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = next<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = next<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    release(this);
    real(this);
}

// ---- Wait conditions: waiting releases the mutex and takes it again; a wake orders the waker before the woken ----

bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    static const auto real = next<bool (*)(QWaitCondition *, QMutex *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    release(mutex);
    const bool woken = real(this, mutex, time);
    acquire(mutex);
    acquire(this);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    static const auto real =
        next<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    release(mutex);
    const bool woken = real(this, mutex, deadline);
    acquire(mutex);
    acquire(this);
    return woken;
}

void QWaitCondition::wakeOne()
{
    static const auto real = next<void (*)(QWaitCondition *)>("_ZN14QWaitCondition7wakeOneEv");
    release(this);
    real(this);
}

void QWaitCondition::wakeAll()
{
    static const auto real = next<void (*)(QWaitCondition *)>("_ZN14QWaitCondition7wakeAllEv");
    release(this);
    real(this);
}

// ---- Semaphores ----

void QSemaphore::acquire(int n)
{
    static const auto real = next<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    ::acquire(this);
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto real = next<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool taken = real(this, n, timeout);
    if (taken)
        ::acquire(this);
    return taken;
}

void QSemaphore::release(int n)
{
    static const auto real = next<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    ::release(this);
    real(this, n);
}

// ---- Thread ends ----
// Qt 5 starts its threads detached and QThread::wait() decides on its own state, so TSan never sees a join and
// reports the worker's last writes against whatever the waiting thread does next. Every thread start is wrapped so
// that the thread's end is recorded under a pthread mutex (which TSan sees); a QThread::wait() that succeeded then
// waits for that record, which orders everything the thread did before whatever follows the wait.

namespace {

pthread_mutex_t gEndsMutex = PTHREAD_MUTEX_INITIALIZER;
std::set<void *> *gRunning = nullptr; // start arguments of threads started and not yet recorded as ended
std::set<void *> *gEnded = nullptr;

struct Start
{
    void *(*routine)(void *);
    void *argument;
};

void *recordEnd(void *p)
{
    const Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    void *result = start.routine(start.argument);
    pthread_mutex_lock(&gEndsMutex);
    gEnded->insert(start.argument);
    pthread_mutex_unlock(&gEndsMutex);
    return result;
}

// QThread passes itself as the start argument of its thread.
void awaitRecordedEnd(void *thread)
{
    for (;;) {
        pthread_mutex_lock(&gEndsMutex);
        const bool known = gRunning && gRunning->count(thread);
        const bool ended = known && gEnded->count(thread);
        if (!known || ended) {
            if (known) {
                gRunning->erase(thread);
                gEnded->erase(thread);
            }
            pthread_mutex_unlock(&gEndsMutex);
            return;
        }
        pthread_mutex_unlock(&gEndsMutex);
        sched_yield(); // wait() has returned: the thread is past its work and only a few instructions from the record
    }
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *argument)
{
    static const auto real =
        next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>("pthread_create");
    pthread_mutex_lock(&gEndsMutex);
    if (!gRunning) {
        gRunning = new std::set<void *>;
        gEnded = new std::set<void *>;
    }
    gRunning->insert(argument);
    gEnded->erase(argument);
    pthread_mutex_unlock(&gEndsMutex);
    return real(thread, attr, recordEnd, new Start{routine, argument});
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = next<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        awaitRecordedEnd(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto real = next<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        awaitRecordedEnd(this);
    return ended;
}
