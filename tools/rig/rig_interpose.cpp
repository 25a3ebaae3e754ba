// The symbols the program's calls land on. Each one hands calls on the
// emulated camera (or the serial port) to the rig and passes everything
// else, untouched, to the next definition: the C library's, or a sanitizer's.
//
// Every entry point is defined by its own symbol name. The library is built
// for the C library's original interface (tools/rig/CMakeLists.txt), so the
// headers declare open and open64, stat and stat64 ... as the symbols they
// are; on 32-bit machines the entry points of programs built with 64-bit
// time (__ioctl_time64, __select64, __stat64_time64, ...) follow at the end,
// with their own layouts of the structures that hold a time.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdint>
#include <cstdarg>
#include <cstring>

#include "rig_device.h"
#include "time64_layouts.h"
#include "rig_real.h"

// Entry points the headers of this C library no longer (or only when
// fortifying) declare, but that programs built elsewhere may call.
extern "C" {
// The names ending in _2 are what fortified builds call for an open without a mode argument, so
// these signatures carry flags but no mode.
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstat(int ver, int fd, struct stat* st);
int __fxstat64(int ver, int fd, struct stat64* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);
ssize_t __read_chk(int fd, void* buf, size_t len, size_t buflen);
}

namespace {

// dlsym may itself call what we interpose; while it runs, the fallbacks below
// go straight to the kernel.
int resolving = 0;

// Returns the next definition of `name` after this library, caching it in `slot`. The result is
// null while a lookup is under way or when dlsym finds nothing, so each caller needs a fallback
// for null.
template <typename Fn>
Fn realFunction(Fn& slot, const char* name)
{
    // The acquire load pairs with the release store at the end. Two threads may look up the same
    // name at once; both find the same address, so storing it twice does no harm.
    Fn fn = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    // The counter is shared by the whole process, not kept per thread: a call whose slot is still
    // empty gets null while any lookup runs. Without this test a dlsym that calls an interposed
    // function would re-enter the lookup without end.
    if (fn || __atomic_load_n(&resolving, __ATOMIC_ACQUIRE) > 0)
        return fn;
    __atomic_add_fetch(&resolving, 1, __ATOMIC_ACQ_REL);
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    __atomic_sub_fetch(&resolving, 1, __ATOMIC_ACQ_REL);
    // A failed lookup stores null, which looks the same as an empty slot, so the next call tries
    // again.
    __atomic_store_n(&slot, fn, __ATOMIC_RELEASE);
    return fn;
}

// Declares a static slot inside the calling function and a local real_ pointer beside it. Each
// function that uses the macro therefore has a cache of its own, even for the same name. The name
// is both pasted and turned into the string dlsym gets, so it must be spelled exactly as the
// symbol.
#define REAL(name, type) \
    static type name##Slot = nullptr; \
    type real_##name = realFunction(name##Slot, #name)

using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using OpenatFn = int (*)(int, const char*, int, ...);
using Openat2Fn = int (*)(int, const char*, int);
using StatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using FstatatFn = int (*)(int, const char*, struct stat*, int);
using XstatFn = int (*)(int, const char*, struct stat*);
using FxstatFn = int (*)(int, int, struct stat*);
using FxstatatFn = int (*)(int, int, const char*, struct stat*, int);
using StatxFn = int (*)(int, const char*, int, unsigned int, struct statx*);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
using ReadFn = ssize_t (*)(int, void*, size_t);
using ReadChkFn = ssize_t (*)(int, void*, size_t, size_t);
using CloseFn = int (*)(int);

bool needsMode(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits must be compared. Testing for a
    // nonzero result would make a plain O_DIRECTORY open look as if it had passed a mode.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

// True when the path can be compared without knowing what directory dirfd stands for. An absolute
// path counts whatever dirfd is, as the kernel ignores dirfd for it; a relative path under another
// directory does not. A null path passes with AT_FDCWD, so what is called next may receive null.
bool atCwd(int dirfd, const char* path)
{
    return dirfd == AT_FDCWD || (path && path[0] == '/');
}

// Stat of the device node (or of the camera descriptor): the rig's record.
template <typename S>
int deviceStat(const char* call, S* st)
{
    // `call` names the kind of request for the rig. A nonzero answer ends the call before the
    // caller's structure is touched.
    if (rig::cameraStat(call) != 0)
        return -1;
    // The rig fills the plain struct stat, and the fields are then assigned one by one, because S
    // may be a variant with other widths and offsets; a memcpy would misplace them.
    struct stat s;
    rig::cameraStatFill(&s);
    // Size, block count and times are not copied below, so they read as zero, and no stack or heap
    // leftovers reach the program through the gaps.
    memset(st, 0, sizeof *st);
    st->st_dev = s.st_dev;
    st->st_ino = s.st_ino;
    st->st_mode = s.st_mode;
    st->st_nlink = s.st_nlink;
    st->st_uid = s.st_uid;
    st->st_gid = s.st_gid;
    st->st_rdev = s.st_rdev;
    st->st_blksize = s.st_blksize;
    return 0;
}

int deviceStatx(struct statx* st)
{
    // statx on the camera descriptor comes through here too, so it is announced as "stat" as well,
    // unlike the fstat family.
    if (rig::cameraStat("stat") != 0)
        return -1;
    struct stat s;
    rig::cameraStatFill(&s);
    memset(st, 0, sizeof *st);
    // The mask reports the full basic set whatever fields the caller asked for; those not assigned
    // below hold the zero from the memset.
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_mode = static_cast<uint16_t>(s.st_mode);
    st->stx_nlink = static_cast<uint32_t>(s.st_nlink);
    st->stx_uid = s.st_uid;
    st->stx_gid = s.st_gid;
    st->stx_ino = s.st_ino;
    st->stx_blksize = static_cast<uint32_t>(s.st_blksize);
    // statx carries device numbers as separate major and minor fields, so the packed st_rdev and
    // st_dev are split here.
    st->stx_rdev_major = major(s.st_rdev);
    st->stx_rdev_minor = minor(s.st_rdev);
    st->stx_dev_major = major(s.st_dev);
    st->stx_dev_minor = minor(s.st_dev);
    return 0;
}

// One system call serves all open variants: with AT_FDCWD, openat acts as open does. syscall()
// already returns -1 and sets errno on failure, so callers can return the result as it is.
int openFallback(int dirfd, const char* path, int flags, mode_t mode)
{
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

// Remembers the descriptors of the redirected serial port.
int serialTrack(const char* asked, const char* opened, int fd)
{
    // The comparison is of pointers, not of text: a redirect is recognised by a different pointer
    // coming back. serialRedirect must therefore return the very pointer it was given when it
    // leaves a path alone. Failed opens are not recorded.
    if (fd >= 0 && opened != asked)
        rig::serialOpened(fd);
    return fd;
}

// The stat family has no system call fallback here, since the kernel's structures differ from the
// C library's on some machines; a missing real function is reported as ENOSYS.
int noStat()
{
    errno = ENOSYS;
    return -1;
}

}  // namespace

namespace rig {

// The real functions in this namespace reach the next definition without passing the camera and
// serial checks, so the routing functions below can end in them without looping back into
// themselves.
int realOpen(const char* path, int flags, mode_t mode)
{
    REAL(open, OpenFn);
    return real_open ? real_open(path, flags, mode) : openFallback(AT_FDCWD, path, flags, mode);
}

ssize_t realRead(int fd, void* buf, size_t len)
{
    REAL(read, ReadFn);
    return real_read ? real_read(fd, buf, len) : syscall(SYS_read, fd, buf, len);
}

int realClose(int fd)
{
    REAL(close, CloseFn);
    return real_close ? real_close(fd) : static_cast<int>(syscall(SYS_close, fd));
}

void* realMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset)
{
    REAL(mmap, MmapFn);
    if (real_mmap)
        return real_mmap(addr, len, prot, flags, fd, offset);
#ifdef SYS_mmap2
    // mmap2 counts its offset in units of 4096 bytes, so a byte offset of 8192 is passed as 2.
    return reinterpret_cast<void*>(syscall(SYS_mmap2, addr, len, prot, flags, fd, offset / 4096));
#else
    return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, offset));
#endif
}

int realMunmap(void* addr, size_t len)
{
    REAL(munmap, MunmapFn);
    return real_munmap ? real_munmap(addr, len) : static_cast<int>(syscall(SYS_munmap, addr, len));
}

int realSelect(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv)
{
    REAL(select, SelectFn);
    if (real_select)
        return real_select(n, r, w, e, tv);
#if defined(SYS_select)
    return static_cast<int>(syscall(SYS_select, n, r, w, e, tv));
#else
    return static_cast<int>(syscall(SYS__newselect, n, r, w, e, tv));
#endif
}

}  // namespace rig

// ---- open ---------------------------------------------------------------------

#define OPEN_MODE(flags, mode)                \
    mode_t mode = 0;                          \
    if (needsMode(flags)) {                   \
        va_list ap;                           \
        va_start(ap, flags);                  \
        mode = static_cast<mode_t>(va_arg(ap, int)); \
        va_end(ap);                           \
    }

// Every open variant: the camera, the serial port sent to its target, or
// the real call. `real` opens the path it is given the way its variant does.
template <typename Real>
int openRouted(int dirfd, const char* path, int flags, Real real)
{
    // Decided once for both comparisons: a path relative to some other directory is neither the
    // camera nor the serial port here and goes to the real call as given.
    const bool fromCwd = atCwd(dirfd, path);
    // The camera test comes before the redirect, and cameraOpen gets the flags alone: no real open
    // takes place in this function for the camera.
    if (fromCwd && rig::isDevicePath(path))
        return rig::cameraOpen(flags);
    const char* target = fromCwd ? rig::serialRedirect(path) : path;
    // `path` is what the program asked for and `target` what is really opened; serialTrack needs
    // both to tell whether this descriptor belongs to the redirected port.
    return serialTrack(path, target, real(target));
}

extern "C" int open(const char* path, int flags, ...)
{
    // The mode is fetched only when the flags call for one, because reading a variadic argument
    // that was not passed is undefined. The macro has to expand in the variadic function itself,
    // since va_start needs its last named parameter. Otherwise mode stays 0, which the real call
    // ignores.
    OPEN_MODE(flags, mode);
    return openRouted(AT_FDCWD, path, flags, [&](const char* target) {
        REAL(open, OpenFn);
        return real_open ? real_open(target, flags, mode) : openFallback(AT_FDCWD, target, flags, mode);
    });
}

extern "C" int open64(const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode);
    return openRouted(AT_FDCWD, path, flags, [&](const char* target) {
        // Looked up under its own name rather than sent through open: on 32-bit machines the C
        // library's open64 adds the large-file flag, which plain open leaves out.
        REAL(open64, OpenFn);
        return real_open64 ? real_open64(target, flags, mode) : openFallback(AT_FDCWD, target, flags, mode);
    });
}

extern "C" int __open_2(const char* path, int flags)
{
    return openRouted(AT_FDCWD, path, flags, [&](const char* target) {
        REAL(__open_2, Open2Fn);
        // The real function ends the program when the flags need a mode that a two-argument call
        // cannot give, so it is preferred to a plain open. The fallback has no mode to pass and
        // uses 0.
        return real___open_2 ? real___open_2(target, flags) : openFallback(AT_FDCWD, target, flags, 0);
    });
}

extern "C" int __open64_2(const char* path, int flags)
{
    return openRouted(AT_FDCWD, path, flags, [&](const char* target) {
        REAL(__open64_2, Open2Fn);
        return real___open64_2 ? real___open64_2(target, flags) : openFallback(AT_FDCWD, target, flags, 0);
    });
}

extern "C" int openat(int dirfd, const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode);
    return openRouted(dirfd, path, flags, [&](const char* target) {
        // The lambda keeps the caller's dirfd, so a relative path still resolves against that
        // directory; only the path may have been replaced.
        REAL(openat, OpenatFn);
        return real_openat ? real_openat(dirfd, target, flags, mode) : openFallback(dirfd, target, flags, mode);
    });
}

extern "C" int openat64(int dirfd, const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode);
    return openRouted(dirfd, path, flags, [&](const char* target) {
        REAL(openat64, OpenatFn);
        return real_openat64 ? real_openat64(dirfd, target, flags, mode) : openFallback(dirfd, target, flags, mode);
    });
}

extern "C" int __openat_2(int dirfd, const char* path, int flags)
{
    return openRouted(dirfd, path, flags, [&](const char* target) {
        REAL(__openat_2, Openat2Fn);
        return real___openat_2 ? real___openat_2(dirfd, target, flags) : openFallback(dirfd, target, flags, 0);
    });
}

extern "C" int __openat64_2(int dirfd, const char* path, int flags)
{
    return openRouted(dirfd, path, flags, [&](const char* target) {
        REAL(__openat64_2, Openat2Fn);
        return real___openat64_2 ? real___openat64_2(dirfd, target, flags) : openFallback(dirfd, target, flags, 0);
    });
}

// ---- stat -----------------------------------------------------------------------

#define STAT_BY_PATH(fn, call, type)                                      \
    extern "C" int fn(const char* path, struct type* st) __THROW          \
    {                                                                     \
        if (rig::isDevicePath(path))                                      \
            return deviceStat(call, st);                                  \
        using Fn = int (*)(const char*, struct type*);                    \
        static Fn slot = nullptr;                                         \
        Fn real = realFunction(slot, #fn);                                \
        return real ? real(rig::serialRedirect(path), st) : noStat();     \
    }

// The serial port needs no case here: its descriptor is already open on the redirect target, so
// the real fstat describes the same object that the path variants reach through serialRedirect.
#define STAT_BY_FD(fn, type)                                              \
    extern "C" int fn(int fd, struct type* st) __THROW                    \
    {                                                                     \
        if (rig::isCameraFd(fd))                                          \
            return deviceStat("fstat", st);                               \
        using Fn = int (*)(int, struct type*);                            \
        static Fn slot = nullptr;                                         \
        Fn real = realFunction(slot, #fn);                                \
        return real ? real(fd, st) : noStat();                            \
    }

// The camera can be meant in two ways: by its path, or by an empty path with AT_EMPTY_PATH, where
// dirfd is itself the object asked about. Both are tested before the path is replaced by a
// redirect, and the redirect applies only where atCwd allows the path to be compared.
#define STAT_AT(fn, type)                                                          \
    extern "C" int fn(int dirfd, const char* path, struct type* st, int flags) __THROW \
    {                                                                              \
        if (atCwd(dirfd, path) && rig::isDevicePath(path))                         \
            return deviceStat("stat", st);                                         \
        if ((flags & AT_EMPTY_PATH) && !*path && rig::isCameraFd(dirfd))   \
            return deviceStat("fstat", st);                                        \
        using Fn = int (*)(int, const char*, struct type*, int);                   \
        static Fn slot = nullptr;                                                  \
        Fn real = realFunction(slot, #fn);                                         \
        if (atCwd(dirfd, path))                                                    \
            path = rig::serialRedirect(path);                                      \
        return real ? real(dirfd, path, st, flags) : noStat();                     \
    }

// Each line defines one exported function with a slot of its own. The last argument is used after
// the word struct, so `stat` can be both the function and the type. The lstat forms answer for the
// camera as stat does: the device's record, not that of a link.
STAT_BY_PATH(stat, "stat", stat)
STAT_BY_PATH(stat64, "stat", stat64)
STAT_BY_PATH(lstat, "stat", stat)
STAT_BY_PATH(lstat64, "stat", stat64)
STAT_BY_FD(fstat, stat)
STAT_BY_FD(fstat64, stat64)
STAT_AT(fstatat, stat)
STAT_AT(fstatat64, stat64)

// The versioned entry points that programs built against older C libraries
// call instead of stat() and friends.
#define XSTAT_BY_PATH(fn, type)                                           \
    extern "C" int fn(int ver, const char* path, struct type* st)         \
    {                                                                     \
        if (rig::isDevicePath(path))                                      \
            return deviceStat("stat", st);                                \
        using Fn = int (*)(int, const char*, struct type*);               \
        static Fn slot = nullptr;                                         \
        Fn real = realFunction(slot, #fn);                                \
        return real ? real(ver, rig::serialRedirect(path), st) : noStat(); \
    }

XSTAT_BY_PATH(__xstat, stat)
XSTAT_BY_PATH(__xstat64, stat64)
XSTAT_BY_PATH(__lxstat, stat)
XSTAT_BY_PATH(__lxstat64, stat64)

#define FXSTAT(fn, type)                                                  \
    extern "C" int fn(int ver, int fd, struct type* st)                   \
    {                                                                     \
        if (rig::isCameraFd(fd))                                          \
            return deviceStat("fstat", st);                               \
        using Fn = int (*)(int, int, struct type*);                       \
        static Fn slot = nullptr;                                         \
        Fn real = realFunction(slot, #fn);                                \
        return real ? real(ver, fd, st) : noStat();                       \
    }

FXSTAT(__fxstat, stat)
FXSTAT(__fxstat64, stat64)

#define FXSTATAT(fn, type)                                                             \
    extern "C" int fn(int ver, int dirfd, const char* path, struct type* st, int flags) \
    {                                                                                  \
        if (atCwd(dirfd, path) && rig::isDevicePath(path))                             \
            return deviceStat("stat", st);                                             \
        if ((flags & AT_EMPTY_PATH) && path && !*path && rig::isCameraFd(dirfd))       \
            return deviceStat("fstat", st);                                            \
        using Fn = int (*)(int, int, const char*, struct type*, int);                  \
        static Fn slot = nullptr;                                                      \
        Fn real = realFunction(slot, #fn);                                             \
        if (atCwd(dirfd, path))                                                        \
            path = rig::serialRedirect(path);                                          \
        return real ? real(ver, dirfd, path, st, flags) : noStat();                    \
    }

FXSTATAT(__fxstatat, stat)
FXSTATAT(__fxstatat64, stat64)

extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) __THROW
{
    // For the camera neither flags nor mask changes the answer: deviceStatx fills the same record
    // each time.
    if (atCwd(dirfd, path) && rig::isDevicePath(path))
        return deviceStatx(st);
    if ((flags & AT_EMPTY_PATH) && !*path && rig::isCameraFd(dirfd))
        return deviceStatx(st);
    REAL(statx, StatxFn);
    if (atCwd(dirfd, path))
        path = rig::serialRedirect(path);
    return real_statx ? real_statx(dirfd, path, flags, mask, st) : noStat();
}

// ---- memory -------------------------------------------------------------------

extern "C" void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) __THROW
{
    // A camera mapping is recognised by its descriptor here, but munmap receives no descriptor and
    // has to recognise it by address and length.
    if (rig::isCameraFd(fd))
        return rig::cameraMmap(addr, len, prot, flags, fd, offset);
    return rig::realMmap(addr, len, prot, flags, fd, offset);
}

extern "C" void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) __THROW
{
    if (rig::isCameraFd(fd))
        return rig::cameraMmap(addr, len, prot, flags, fd, static_cast<off_t>(offset));
    using Fn = void* (*)(void*, size_t, int, int, int, off64_t);
    static Fn slot = nullptr;
    Fn real = realFunction(slot, "mmap64");
    // The real mmap64 receives the full 64-bit offset. Without it the call goes on to realMmap,
    // which has its own lookup and system call fallback but takes an off_t.
    if (real)
        return real(addr, len, prot, flags, fd, offset);
    return rig::realMmap(addr, len, prot, flags, fd, static_cast<off_t>(offset));
}

extern "C" int munmap(void* addr, size_t len) __THROW
{
    // Must be asked before the real munmap: a range the rig handed out is given back through the
    // rig, so that the two sides of a camera mapping stay paired.
    if (rig::isCameraMapping(addr, len))
        return rig::cameraMunmap(addr, len);
    return rig::realMunmap(addr, len);
}

// ---- ioctl, select, read, close -------------------------------------------------

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    // The third argument is read as a pointer whatever the request, as nothing here knows which
    // requests take one. It is passed on unread, so a request that takes an integer or nothing
    // behaves as before.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (rig::isCameraFd(fd))
        return rig::cameraIoctl(fd, request, arg);
    REAL(ioctl, IoctlFn);
    return real_ioctl ? real_ioctl(fd, request, arg) : static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace {

bool cameraInSets(int n, fd_set* r, fd_set* w, fd_set* e)
{
    // n is the highest descriptor plus one: with n = 6, descriptors 0 to 5 are looked at. The
    // second bound keeps FD_ISSET inside an fd_set, which holds FD_SETSIZE bits, when a program
    // passes a larger n.
    for (int fd = 0; fd < n && fd < FD_SETSIZE; ++fd) {
        bool inSet = (r && FD_ISSET(fd, r)) || (w && FD_ISSET(fd, w)) || (e && FD_ISSET(fd, e));
        if (inSet && rig::isCameraFd(fd))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv)
{
    // One camera descriptor in any of the three sets sends the whole call to the rig, with the
    // other descriptors still in the sets; cameraSelect has to deal with those as well.
    if (cameraInSets(n, r, w, e))
        return rig::cameraSelect(n, r, w, e, tv);
    return rig::realSelect(n, r, w, e, tv);
}

extern "C" ssize_t read(int fd, void* buf, size_t len)
{
    if (rig::isCameraFd(fd))
        return rig::cameraRead(fd, buf, len);
    return rig::realRead(fd, buf, len);
}

extern "C" ssize_t __read_chk(int fd, void* buf, size_t len, size_t buflen)
{
    // A camera read is served only if it fits the buffer size the compiler knew. With len 4096 and
    // buflen 1024 the call goes to the real __read_chk, whose check stops the program as it would
    // for any other descriptor.
    if (rig::isCameraFd(fd) && len <= buflen)
        return rig::cameraRead(fd, buf, len);
    REAL(__read_chk, ReadChkFn);
    return real___read_chk ? real___read_chk(fd, buf, len, buflen) : rig::realRead(fd, buf, len);
}

extern "C" int close(int fd)
{
    if (rig::isCameraFd(fd))
        return rig::cameraClose(fd);
    // The descriptor is forgotten before it is closed. Once closed, its number can be handed out
    // again at once, and forgetting it afterwards could strike out a serial port just opened by
    // another thread under the same number.
    if (rig::isSerialFd(fd))
        rig::serialClosed(fd);
    return rig::realClose(fd);
}

// On a real line the bytes written are on the wire, out of reach of a
// flush. On a pseudo-terminal they wait in the controller's input until it
// reads them, and an output flush on the program's side would discard them:
// for the serial port only the input side is flushed.
extern "C" int tcflush(int fd, int queue) __THROW
{
    using Fn = int (*)(int, int);
    static Fn slot = nullptr;
    Fn real = realFunction(slot, "tcflush");
    // TCIFLUSH needs no change and falls through to the real call. TCOFLUSH flushes nothing, and
    // TCIOFLUSH is reduced to its input half.
    if (rig::isSerialFd(fd) && (queue == TCOFLUSH || queue == TCIOFLUSH)) {
        // isatty stands in for the error check the real call would have made: it sets errno when
        // fd is not an open terminal.
        if (queue == TCOFLUSH)
            return isatty(fd) ? 0 : -1;
        queue = TCIFLUSH;
    }
    // TCFLSH takes the queue as its argument value, not through a pointer.
    return real ? real(fd, queue) : static_cast<int>(syscall(SYS_ioctl, fd, TCFLSH, queue));
}

// ---- 64-bit time on 32-bit machines ---------------------------------------------
//
// A program built with _TIME_BITS=64 calls these instead of ioctl, select and
// the stat family. The emulated device works with the original layouts:
// v4l2_buffer (whose timestamp is a struct timeval), struct timeval and
// struct stat are converted on the way in and out.

#if __TIMESIZE == 32

struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    // Brings the structure to 8 + 4 + 4 = 16 bytes, so that the next time in StatTime64 starts
    // where the C library puts it.
    int32_t padding;
};

// The C library's struct __stat64_t64.
struct StatTime64 {
    // Field order and widths are binary interface and must not change. The field names matter too:
    // deviceStat assigns through the names struct stat uses, which is why the same template serves
    // this layout.
    uint64_t st_dev;
    uint64_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint64_t st_rdev;
    int64_t st_size;
    int32_t st_blksize;
    // Where 64-bit members are aligned to 8 bytes, this one starts at 56, after a gap of 4 behind
    // st_blksize. The times then start at 64, and three of 16 bytes end at 112.
    int64_t st_blocks;
    Timespec64 st_atim;
    Timespec64 st_mtim;
    Timespec64 st_ctim;
};

extern "C" {
int __ioctl_time64(int fd, unsigned long request, ...);
int __select64(int n, fd_set* r, fd_set* w, fd_set* e, Timeval64* tv);
int __stat64_time64(const char* path, StatTime64* st) __THROW;
int __lstat64_time64(const char* path, StatTime64* st) __THROW;
int __fstat64_time64(int fd, StatTime64* st) __THROW;
int __fstatat64_time64(int dirfd, const char* path, StatTime64* st, int flags) __THROW;
}

namespace {


#if defined(__arm__)
// If the library were built with 64-bit time, the names treated here as the original layouts would
// silently mean the new ones. The build stops instead.
static_assert(sizeof(struct stat) == 88 && sizeof(v4l2_buffer) == 68,
              "the library itself must be built with 32-bit time and offsets");
// The buffer grows by 12 bytes, from 68 to 80: 8 for the wider timestamp and 4 to align it, since
// the five 32-bit fields before it end at 20.
static_assert(sizeof(StatTime64) == 112 && sizeof(V4l2BufferTime64) == 80,
              "the 64-bit-time layouts of this C library and kernel");
#endif

// Copies field by field because everything from the timestamp on sits at another offset in the two
// layouts. A field added to one direction must be added to bufferToTime64 too, or it is lost on
// the way back.
void bufferFromTime64(const V4l2BufferTime64& from, v4l2_buffer* to)
{
    memset(to, 0, sizeof *to);
    to->index = from.index;
    to->type = from.type;
    to->bytesused = from.bytesused;
    to->flags = from.flags;
    to->field = from.field;
    to->timestamp.tv_sec = static_cast<time_t>(from.timestamp.tv_sec);
    to->timestamp.tv_usec = static_cast<suseconds_t>(from.timestamp.tv_usec);
    to->timecode = from.timecode;
    to->sequence = from.sequence;
    to->memory = from.memory;
    // m is a union of offset, user pointer, plane pointer and descriptor. On these 32-bit machines
    // each member takes 4 bytes, so copying userptr carries over whichever one is in use.
    to->m.userptr = from.m.userptr;
    to->length = from.length;
    to->reserved2 = from.reserved2;
    to->request_fd = from.request_fd;
}

void bufferToTime64(const v4l2_buffer& from, V4l2BufferTime64* to)
{
    // Clears the padding around the wider timestamp as well, so the program gets defined bytes in
    // the whole structure.
    memset(to, 0, sizeof *to);
    to->index = from.index;
    to->type = from.type;
    to->bytesused = from.bytesused;
    to->flags = from.flags;
    to->field = from.field;
    to->timestamp.tv_sec = from.timestamp.tv_sec;
    to->timestamp.tv_usec = from.timestamp.tv_usec;
    to->timecode = from.timecode;
    to->sequence = from.sequence;
    to->memory = from.memory;
    to->m.userptr = from.m.userptr;
    to->length = from.length;
    to->reserved2 = from.reserved2;
    to->request_fd = from.request_fd;
}

// The original request for a 64-bit-time buffer request; 0 for any other.
unsigned long bufferRequestOriginal(unsigned long request)
{
    // A request number has the size of its structure encoded in it, so a program with 80-byte
    // buffers issues other numbers than one with 68-byte buffers. Each original is turned into its
    // 64-bit-time number and compared with the one received.
    const unsigned long buffers[] = {VIDIOC_QUERYBUF, VIDIOC_QBUF, VIDIOC_DQBUF};
    for (unsigned long original : buffers)
        if (static_cast<unsigned int>(request) == static_cast<unsigned int>(time64Request(original)))
            return original;
    return 0;
}

int cameraIoctlTime64(int fd, unsigned long request, void* arg)
{
    unsigned long original = bufferRequestOriginal(request);
    // Requests not in the table go to the camera with number and argument unchanged.
    if (original == 0)
        return rig::cameraIoctl(fd, request, arg);
    if (!arg)
        return rig::cameraIoctl(fd, original, nullptr);  // EFAULT, as for any request
    auto* buffer = static_cast<V4l2BufferTime64*>(arg);
    v4l2_buffer b;
    bufferFromTime64(*buffer, &b);
    int result = rig::cameraIoctl(fd, original, &b);
    // Copied back whatever the result, so on failure the program sees the buffer as cameraIoctl
    // left it. Nothing between that call and the return may change errno, which the program reads
    // after a -1.
    bufferToTime64(b, buffer);
    return result;
}

// select with a 64-bit-time timeout through the original call, which
// leaves the time not waited in the timeout as Linux's select does.
template <typename Select>
int selectTime64(Timeval64* tv, Select select)
{
    // With a limit of 2 s and a descriptor ready after 0.5 s, select leaves 1 s and 500000 µs in
    // t, and that is what the program finds in its own timeout.
    struct timeval t = {};
    if (tv) {
        t.tv_sec = static_cast<time_t>(tv->tv_sec);
        t.tv_usec = static_cast<suseconds_t>(tv->tv_usec);
    }
    // A null timeout has to stay null: it means waiting without limit, while a pointer to the
    // zeroed t would mean not waiting at all.
    int result = select(tv ? &t : nullptr);
    if (tv) {
        tv->tv_sec = t.tv_sec;
        tv->tv_usec = t.tv_usec;
    }
    return result;
}

}  // namespace

extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (rig::isCameraFd(fd))
        return cameraIoctlTime64(fd, request, arg);
    REAL(__ioctl_time64, IoctlFn);
    // Off the camera the request keeps its 64-bit-time number and the caller's own structure;
    // conversion is done for the emulated device alone.
    return real___ioctl_time64 ? real___ioctl_time64(fd, request, arg)
                               : static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

extern "C" int __select64(int n, fd_set* r, fd_set* w, fd_set* e, Timeval64* tv)
{
    // The sets need no conversion, only the timeout does, so the lambda captures them and takes
    // the converted timeout as its argument.
    if (cameraInSets(n, r, w, e))
        return selectTime64(tv, [&](struct timeval* t) { return rig::cameraSelect(n, r, w, e, t); });
    using Fn = int (*)(int, fd_set*, fd_set*, fd_set*, Timeval64*);
    static Fn slot = nullptr;
    Fn real = realFunction(slot, "__select64");
    if (real)
        return real(n, r, w, e, tv);
    // Without a real __select64 the call still works through the 32-bit select, with the same
    // conversion as for the camera.
    return selectTime64(tv, [&](struct timeval* t) { return rig::realSelect(n, r, w, e, t); });
}

// Without a real function these report ENOSYS through noStat, as the other expansions do; there is
// no retry through the 32-bit-time stat.
STAT_BY_PATH(__stat64_time64, "stat", StatTime64)
STAT_BY_PATH(__lstat64_time64, "stat", StatTime64)
STAT_BY_FD(__fstat64_time64, StatTime64)
STAT_AT(__fstatat64_time64, StatTime64)

#endif  // __TIMESIZE == 32
