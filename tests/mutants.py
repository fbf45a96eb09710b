#!/usr/bin/env python3
"""Puts small deliberate faults into the tools one at a time, rebuilds, and
checks that the tests named beside each fault fail; the source is restored
after each. Run from the project's root with a configured build/ (and
build-posix/, cmake --preset posix, for the faults of the named replacement,
which only that build makes):

    tests/mutants.py [NAME...]

Each line printed names the fault and the tests that caught it, or says
NOT CAUGHT. A fault whose original text is no longer in the code stops the
run: bring its row up to date with the code.
"""
import subprocess, sys
M = [
 ("literal 7F as run", "korval/identify.cpp", "const bool run = code >= 0x80;", "const bool run = code >= 0x7F;", "KorvalId"),
 ("run length one off", "korval/identify.cpp", "(0x107 - code) >> 3", "(0x10F - code) >> 3", "KorvalId"),
 ("length > 1", "korval/identify.cpp", "while (length > 0) {", "while (length > 1) {", "KorvalId"),
 ("length != 0", "korval/identify.cpp", "while (length > 0) {", "while (length != 0 && length > -100000) {", "KorvalId"),
 ("runs mis-stepped", "korval/identify.cpp", "SkipBytes(run ? 1 : literal);", "SkipBytes(run ? (code == 0xF8 ? 2 : 1) : literal);", "KorvalId"),
 ("first size 0 accepted", "korval/identify.cpp", "if (read_size() != 4) return kNoMagic;", "{ const auto first = read_size(); if (first != 4 && first != 0) return kNoMagic; }", "KorvalId"),
 ("size 0 not ending", "korval/identify.cpp", "if (size == 0) break;", "if (size == 0) continue;", "KorvalId"),
 ("kind 09 as 08", "korval/identify.cpp", "if (ReadByte() == kKindId) {", "if ((ReadByte() & 0xFE) == kKindId) {", "KorvalId"),
 ("ID bytes swapped", "korval/identify.cpp", "(stored & 0xFF) << 24 | (stored & 0xFF00) << 8 | (stored >> 8 & 0xFF00) | stored >> 24", "(stored & 0xFF) << 24 | (stored & 0xFF00) | (stored >> 8 & 0xFF00) << 8 | stored >> 24", "KorvalId"),
 ("FE as FD", "korval/identify.cpp", "} else if (type == kFourByteRecord) {", "} else if (type == kFourByteRecord || type == 0xFE) {", "KorvalId"),
 ("tenth magic byte ignored", "shared/qim.cpp", "std::memcmp(bytes, header, kMagicLength) == 0", "std::memcmp(bytes, header, 9) == 0 && bytes[9] <= header[9]", "KorvalId"),
 ("bit count carry lost", "korval/md5.cpp", "if (state->bits[0] < added) ++state->bits[1];", "", "Md5|LargeFiles"),
 ("bit count high word", "korval/md5.cpp", "state->bits[1] += static_cast<md5_word_t>(count) >> 29;", "", "Md5|LargeFiles"),
 ("length bytes of high word", "korval/md5.cpp", "state->bits[i / 4] >> (8 * (i % 4))", "state->bits[0] >> (8 * (i % 4))", "Md5|LargeFiles"),
 ("size that lies believed", "shared/load.cpp", "if (HoldsMore(fd, *length)) return kLoadNoSize;", "", "UnusualInputs"),
 ("fallback read not from 0", "shared/load.cpp", "os::ReadAt(fd, 0, buffer, size)", "os::ReadAt(fd, 1, buffer, size)", "Faults"),
 ("read of 0 not the end", "shared/os/os_posix_read.cpp", "if (n == 0) break;  // the end of the file", "if (n == 0) continue;", "Faults"),
 ("inode alone is identity", "shared/origin.cpp", "a.volume == b.volume && a.index == b.index", "a.index == b.index", "Destinations"),
 ("device replaced", "shared/destination.cpp", "if (target == nullptr || info.kind != os::Kind::kRegular) {", "if (target == nullptr) {", "Destinations"),
 ("every file emptied", "shared/destination.cpp", "info.kind == os::Kind::kRegular && info.size != 0 && !os::Truncate(fd)", "!os::Truncate(fd)", "Destinations"),
 ("stray bytes", "shared/destination.cpp", "info.size != 0 && !os::Truncate(fd)", "info.size > 1 && !os::Truncate(fd)", "Mentro"),
 ("replacement not synced", "shared/destination.cpp", "!os::CopyAttributes(dest.origin, dest.fd, &dest.given) || !os::Sync(dest.fd)", "!os::CopyAttributes(dest.origin, dest.fd, &dest.given)", "Faults"),
 ("partial write not advanced", "shared/os/os_posix_write.cpp", "    data += n;\n", "    data += n > 3 ? n : 0;\n", "PosixWriter"),
 ("partial gathered", "shared/os/os_posix_write.cpp", "ranges->iov_len -= done;", "ranges->iov_len -= 0;", "PosixWriter"),
 ("replacement in the parent", "shared/os/os_posix_replace.cpp", "const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);", "std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path); while (length > 1 && path[length - 1] != '/') --length; if (length > 1) --length;", "Destinations"),
 ("new file mode", "shared/os/os_posix_write.cpp", "O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666", "O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644", "Mentro"),
 ("replacement mode", "shared/os/os_posix_replace.cpp", "fchmod(fd, st.st_mode & 07777)", "fchmod(fd, st.st_mode & 0666)", "Destinations"),
 ("signal leaves temp", "shared/os/os_posix_replace.cpp", "if (armed != 0 && replacement.name[0] != '\\0') unlinkat(replacement.folder, replacement.name, 0);", "", "Interruptions|Named"),
 ("ignored SIGHUP handled", "shared/os/os_posix_replace.cpp", "if (previous_actions[s].sa_handler != SIG_IGN) sigaction(s, &action, nullptr);", "if (previous_actions[s].sa_handler != SIG_ERR) sigaction(s, &action, nullptr);", "Interruptions"),
 ("SIGQUIT not handled", "shared/os/os_posix_replace.cpp", "SIGQUIT,", "", "Interruptions|Named"),
 ("taken name not passed over", "shared/os/os_posix_replace.cpp", "    if (fd >= 0 || errno != EEXIST) return fd;", "    return fd;", "Replacements|Named"),
 ("named replacement not removed", "shared/os/os_posix_replace.cpp", "  const bool removed = unlinkat(replacement.folder, replacement.name, 0) == 0;", "  const bool removed = true;", "Named"),
 ("write before a kernel copy ignored", "shared/destination.cpp", "  if (!FlushDestination()) return -1;", "  FlushDestination();", "Faults"),
 ("module's walk stops at the data section", "shared/qim.cpp", "    _file_missed = true;\n", "", "Web.Module"),
 ("module's kernel copy claims a byte", "shared/os/os_no_kernel_copy.cpp", "std::int64_t /*length*/) {\n  return 0;", "std::int64_t length) {\n  return length > 0 ? 1 : 0;", "Web.Module"),
 ("census counts no sprite", "mentro/strip.cpp", "      ++census.sprites[bit];", "", "Web.Module"),
 ("module's page count one short", "shared/os/os_memory.cpp", "(std::uint64_t{length} + kPage) / kPage", "(std::uint64_t{length} + kPage - 1) / kPage", "Web.Module"),
 ("module reads all of a version-2 file", "shared/load.cpp", "part == Load::kWhatWalksNeed && !os::MapsFiles()", "false", "Web.Module"),
 ("module maps its input twice", "shared/os/os_memory.cpp", "  if (input != nullptr && length <= mapped) return input;", "", "Web.Module"),
 ("standard output as the destination", "shared/destination.cpp", "  if (os::Inspect(os::kStandardOutput, &out) && SameFile(info, out) &&", "  if (false &&", "Destinations"),
 ("/dev/tty not its terminal", "shared/os/os_posix.cpp", "  if (ioctl(fd, TIOCGDEV, &terminal) == 0) {", "  if (false) {", "Destinations"),
 ("null device refused as standard output", "shared/destination.cpp", "      info.kind != os::Kind::kNull) {", "      true) {", "Destinations"),
 ("three bytes after a terminator", "mentro/strip.cpp", "if (left < 4 || ReadDWord() != 0) break;", "if (left < 8 || ReadDWord() != 0) break;", "Mentro"),
 ("every result trusted", "shared/origin.cpp", "if (found.of_the_file && !StillTheOrigin(fd)) found.message = kLoadFailed;", "", "OneVersion"),
 ("removal unseen", "shared/origin.cpp", "return noted.kind != os::Kind::kRegular || now.links != 0 || noted.links == 0;", "return true;", "OneVersion"),
 ("unnameable owner fatal", "shared/os/os_posix_replace.cpp", "    if (errno != EPERM && errno != EINVAL) return false;", "    if (errno != EPERM) return false;", "Destinations"),
 ("named before synced", "shared/destination.cpp", "  if (!os::CopyAttributes(dest.origin, dest.fd, &dest.given) || !os::Sync(dest.fd)) return false;\n  os::HoldInterruptions();\n  const bool named = os::NameReplacement();", "  os::HoldInterruptions();\n  const bool named = os::NameReplacement();\n  if (!os::CopyAttributes(dest.origin, dest.fd, &dest.given) || !os::Sync(dest.fd)) return false;", "Replacements|Faults"),
 ("kernel copy's refusal taken for the copy", "mentro/strip.cpp", "        kept_from += copied;\n        // All of it;", "        kept_from = kept_to;\n        // All of it;", "Faults"),
 ("small runs not staged", "shared/destination.cpp", "  if (length < kStageBelow) return Stage(bytes, length);", "  if (length < 1) return Stage(bytes, length);", "Mentro|Faults"),
 ("file-size limit kills", "shared/os/os_posix.cpp", "signal(SIGXFSZ, SIG_IGN);", "", "Destinations"),
 ("full gather's failure ignored", "shared/destination.cpp", "return (dest.count < kMaxGather && dest.bytes < kWriteCall) || FlushDestination();", "return (dest.count < kMaxGather && dest.bytes < kWriteCall) || FlushDestination() || true;", "Faults"),
 ("last flush's failure ignored", "shared/destination.cpp", "dest.complete = FlushDestination() &&", "dest.complete = (FlushDestination() || true) &&", "Faults"),
 ("head read across the window's edge", "shared/window.h", "(offset + count <= end || end == _window.file_length)", "true", "Mentro"),
 ("zoom mod 33", "mentro/selection.h", "% 32", "% 33", "Mentro"),
 ("-a.qim as option", "mentro/mentro.cpp", 'if (argc < 3 || std::strcmp(argv[1], "-h") == 0) {', 'if (argc < 3 || std::strcmp(argv[1], "-h") == 0 || (argv[1][0] == \'-\' && argv[1][1] == \'a\')) {', "Mentro"),
 ("00 00 00 accepted", "mentro/strip.cpp", "if (left < 4 || ReadDWord() != 0) break;", "if (ReadDWord() != 0) break;", "Mentro"),
 ("no SIGBUS guard", "shared/os/os_posix_map.cpp", "  sigaction(SIGBUS, &action, &old);\n", "", "Interruptions"),
 ("sameness by identity alone", "shared/destination.cpp", "!SameFile(info, NotedOrigin()) && !SameEntry(target, origin_name)", "!SameFile(info, NotedOrigin())", "Interruptions"),
 ("taken link not passed over", "shared/os/os_linux_tmpfile.cpp", "    if (errno != EEXIST) break;", "    break;", "Replacements"),
 ("no naming through /proc", "shared/os/os_linux_tmpfile.cpp", "(errno != EEXIST && linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0)", "false", "Replacements"),
 ("gathered write into a full device", "shared/os/os_posix_writev.cpp", "    if (posix::WriteGathered(fd, ranges, now, ::writev) != 0) return false;", "    posix::WriteGathered(fd, ranges, now, ::writev);", "Mentro"),
 ("origin's rewrite unseen", "shared/origin.cpp", "return SameFile(a, b) && a.size == b.size && a.modified == b.modified;", "return SameFile(a, b) && a.size == b.size;", "OneVersion", "build-posix"),
 ("writes reported unseen", "shared/os/os_linux_watch.cpp", "if ((event.mask & IN_IGNORED) == 0) written = true;", "", "OneVersion"),
 ("no watch", "shared/os/os_linux_watch.cpp", "  watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);", "  watch = -1;", "OneVersion"),
 ("links compared", "shared/origin.cpp", "return SameFile(a, b) && a.size == b.size", "return a.links == b.links && SameFile(a, b) && a.size == b.size", "OneVersion"),
 ("target not checked", "shared/destination.cpp", "  if (!IsTheOriginAsGiven(os::InspectTarget)) return Removed(Closed::kOriginChanged);\n", "", "Interruptions", "build-posix"),
 ("owner's change undone", "shared/destination.cpp", "now.owner == dest.given.owner", "true", "Interruptions"),
 ("group's change undone", "shared/destination.cpp", "now.group == dest.given.group", "true", "Interruptions"),
 ("mode's change undone", "shared/destination.cpp", "now.permissions == dest.given.permissions", "true", "Interruptions"),
 ("owner not told", "shared/os/os_posix.cpp", "  info->owner = static_cast<std::uint32_t>(st.st_uid);", "  info->owner = 0;", "Interruptions"),
 ("group not told", "shared/os/os_posix.cpp", "  info->group = static_cast<std::uint32_t>(st.st_gid);", "  info->group = 0;", "Interruptions"),
 ("ACLs dropped", "shared/os/os_posix_replace.cpp", "fchmod(fd, st.st_mode & 07777) == 0 &&\n         posix::CopyExtendedAttributes(from, fd);", "fchmod(fd, st.st_mode & 07777) == 0;", "Destinations"),
 ("ACL refused, strip done", "shared/os/os_linux_xattr.cpp", "      ok = !acl;\n    }", "      ok = true;\n    }", "Faults"),
 ("inherited ACL kept", "shared/os/os_linux_xattr.cpp", "    ok = errno == ENODATA && (fremovexattr(fd, name) == 0 || errno == ENODATA);", "    ok = errno == ENODATA;", "Destinations"),
 ("inherited ACL's removal unchecked", "shared/os/os_linux_xattr.cpp", "(fremovexattr(fd, name) == 0 || errno == ENODATA)", "(fremovexattr(fd, name) == 0 || true)", "Faults"),
 ("attributes kept nowhere fatal", "shared/os/os_linux_xattr.cpp", "  if (names == nullptr) return length == 0 || errno == ENOTSUP || errno == ENOSYS;", "  if (names == nullptr) return length == 0;", "Faults"),
 ("file's list unreadable ignored", "shared/os/os_linux_xattr.cpp", "flistxattr(from, b, n); }, &length);\n  if (names == nullptr) return length == 0 || errno == ENOTSUP || errno == ENOSYS;", "flistxattr(from, b, n); }, &length);\n  if (names == nullptr) return true;", "Faults"),
 ("unreadable ACL ignored", "shared/os/os_linux_xattr.cpp", "      ok = !acl || errno == ENODATA;", "      ok = true;", "Faults"),
 ("grown list not read again", "shared/os/os_linux_xattr.cpp", "    if (errno != ERANGE) return nullptr;", "    return nullptr;", "Faults"),
 ("empty attribute dropped", "shared/os/os_linux_xattr.cpp", "    if (size < 0) {", "    if (size <= 0) {", "Destinations"),
 ("group of the user's own not given", "shared/os/os_posix_replace.cpp", "    if (fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 && errno != EPERM && errno != EINVAL) {", "    if (false) {", "Destinations"),
 ("folder read only", "shared/os/os_posix_replace.cpp", "  if (fd >= 0 || errno != EACCES) return fd;", "  return fd;", "Destinations"),
 ("named replacements alike", "shared/os/os_posix_replace.cpp", "  static std::uint64_t state = 0;\n  if (state == 0) {", "  static std::uint64_t state = 0;\n  if (false) {", "Replacements"),
 ("named replacement readable by others", "shared/os/os_posix_replace.cpp", "O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600", "O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644", "Replacements"),
 ("no folder taken for standard input", "shared/os/os_posix_replace.cpp", "  if (replacement.folder < 0) return -1;", "  if (replacement.folder < 0) return 0;", "Replacements"),
 ("root folder lost", "shared/os/os_posix_replace.cpp", "slash == path ? 1 :", "slash == path ? 0 :", "Destinations"),
 ("folder not synced", "shared/destination.cpp", "  if (complete && result == Closed::kDone && kSyncFolder && !os::SyncFolder()) {", "  if (false) {", "Replacements|Faults"),
 ("failed close committed", "shared/destination.cpp", "    result = closed ? Commit() : Removed(Closed::kWriteFailed);", "    result = Commit();", "Faults"),
 ("no look after the exchange", "shared/destination.cpp", "  if (IsTheOriginAsGiven(os::InspectReplacementName)) {", "  if (true) {", "Replacements"),
 ("not put back", "shared/destination.cpp", "  if (os::ExchangeReplacement() == os::Exchange::kDone) os::RemoveReplacement();", "  os::RemoveReplacement();", "Replacements"),
 ("signal held after naming", "shared/destination.cpp", "  const bool named = os::NameReplacement();\n  os::ReleaseInterruptions();", "  const bool named = os::NameReplacement();", "Interruptions"),
 ("window moved before the gathered writes", "mentro/strip.cpp", "    if (const char* message = Written(FlushDestination())) return message;\n    return MoveWindow(offset, count);", "    return MoveWindow(offset, count);", "Mentro"),
 ("destination opened before the first window", "mentro/strip.cpp", "    if (const char* message = OpenWindow(in)) return Found{message, true};\n    opened = OpenDestination(dest, origin, in);\n    if (!opened) return Found{kOpenDest, false};", "    opened = OpenDestination(dest, origin, in);\n    if (!opened) return Found{kOpenDest, false};\n    if (const char* message = OpenWindow(in)) return Found{message, true};", "Faults|UnusualInputs"),
 ("cut file's last flush unchecked", "mentro/strip.cpp", "    if (const char* message = Written(FlushDestination())) return message;\n    return kInvalid;", "    FlushDestination();\n    return kInvalid;", "Mentro"),
 ("destination's failure taken for the file's", "mentro/strip.cpp", "    return Found{message, !copy.write_failed};", "    return Found{message, true};", "OneVersion"),
 ("watch starts at standard input", "shared/os/os_linux_watch.cpp", "int watch = -1;", "int watch = 0;", "OneVersion"),
 ("watch left at standard input", "shared/os/os_linux_watch.cpp", "  watch = -1;\n  written = false;", "  watch = 0;\n  written = false;", "OneVersion"),
 ("no watch by name", "shared/os/os_linux_watch.cpp", "  return stat(name, &before) == 0 && SameInode(before, open) &&", "  return false && stat(name, &before) == 0 && SameInode(before, open) &&", "OneVersion"),
 ("no wait for the clock", "shared/origin.cpp", "      WaitForClock(noted.modified + coarse);", "", "OneVersion"),
 ("the program's clock for the file system's", "shared/os/os_linux_stamps.cpp", "  syscall(SYS_clock_gettime, CLOCK_REALTIME_COARSE, &now);", "  clock_gettime(CLOCK_REALTIME_COARSE, &now);", "OneVersion"),
 ("whole seconds taken for fine", "shared/origin.cpp", "  if (modified % kSecond == 0) return 2 * kSecond;", "", "OneVersion"),
 ("every write stamped on whole seconds", "shared/origin.cpp", "  if (stamps == os::Stamps::kHereEveryWrite && coarse < kSecond) return true;", "  if (stamps == os::Stamps::kHereEveryWrite) return true;", "OneVersion"),
 ("closed streams not stood in for", "shared/os/os_posix.cpp", "    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open(\"/dev/null\", O_RDONLY) != fd) break;", "    if (false) break;", "UnusualInputs"),
 ("terminals one", "shared/os/os_posix.cpp", "    info->index = terminal;", "    info->index = 0;", "Destinations"),
 ("nameless origin refused", "shared/origin.cpp", "now.links != 0 || noted.links == 0;", "now.links != 0;", "Destinations"),
 ("kernel copy without a pipe claims it all", "shared/os/os_linux_splice.cpp", "  if (!MakeCopyPipe()) return 0;", "  if (!MakeCopyPipe()) return length;", "Faults"),
 ("kernel copy's pipe counted as written", "shared/os/os_linux_splice.cpp", "        return copied + done;", "        return copied + in_pipe;", "Faults"),
 ("long path's name compared", "shared/destination.cpp", "  if (target == nullptr) return false;\n", "", "Destinations"),
 ("census's top bit lost", "web/module.cpp", "  return bit < 32 ? census.sprites[bit] : 0;", "  return bit < 31 ? census.sprites[bit] : 0;", "Web.Module"),
 ("census's top bytes lost", "web/module.cpp", "  return bit < 32 ? census.bytes[bit] : 0;", "  return bit < 31 ? census.bytes[bit] : 0;", "Web.Module"),
 ("every file version 2 to the page", "web/module.cpp", "        v2 = qim::IsContainerV2();", "        v2 = true;", "Web.Module"),
]
only = sys.argv[1:]
results=[]
for row in M:
    name, path, old, new, tests = row[:5]
    build = row[5] if len(row) > 5 else "build"
    if only and name not in only: continue
    src=open(path).read()
    assert old in src, (name, path)
    open(path,'w').write(src.replace(old,new,1))
    try:
        b=subprocess.run(f"cmake --build {build} -j 15", shell=True, capture_output=True, text=True)
        if b.returncode!=0:
            results.append((name,"BUILD FAILED")); print(b.stdout[-2000:]); continue
        t=subprocess.run(f"ctest --test-dir {build} -j 15 --timeout 60 -R '{tests}'", shell=True, capture_output=True, text=True)
        failed=[l.strip() for l in t.stdout.splitlines() if "(Failed)" in l or "(Timeout)" in l]
        results.append((name, "caught by "+", ".join(failed) if t.returncode!=0 else "NOT CAUGHT"))
    finally:
        open(path,'w').write(src)
    print(results[-1], flush=True)
for build in ("build", "build-posix"):
    subprocess.run(f"cmake --build {build} -j 15", shell=True, capture_output=True)
