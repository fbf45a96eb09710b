#!/usr/bin/env python3
"""Puts small deliberate faults into the tools one at a time, rebuilds, and
checks that the tests named beside each fault fail; the source is restored
after each. Run from the project's root with a configured build/:

    tests/mutants.py [NAME...]

Each line printed names the fault and the tests that caught it, or says
NOT CAUGHT. A fault whose original text is no longer in the code stops the
run: bring its row up to date with the code.
"""
import subprocess, sys
M = [
 ("literal 7F as run", "korval/lookup.cpp", "const bool run = code >= 0x80;", "const bool run = code >= 0x7F;", "KorvalId"),
 ("run length one off", "korval/lookup.cpp", "(0x107 - code) >> 3", "(0x10F - code) >> 3", "KorvalId"),
 ("length > 1", "korval/lookup.cpp", "while (length > 0) {", "while (length > 1) {", "KorvalId"),
 ("length != 0", "korval/lookup.cpp", "while (length > 0) {", "while (length != 0 && length > -100000) {", "KorvalId"),
 ("runs mis-stepped", "korval/lookup.cpp", "SkipBytes(run ? 1 : literal);", "SkipBytes(run ? (code == 0xF8 ? 2 : 1) : literal);", "KorvalId"),
 ("first size 0 accepted", "korval/lookup.cpp", "if (read_size() != 4) return kNoMagic;", "{ const auto first = read_size(); if (first != 4 && first != 0) return kNoMagic; }", "KorvalId"),
 ("size 0 not ending", "korval/lookup.cpp", "if (size == 0) break;", "if (size == 0) continue;", "KorvalId"),
 ("kind 09 as 08", "korval/lookup.cpp", "if (ReadByte() == kKindId) {", "if ((ReadByte() & 0xFE) == kKindId) {", "KorvalId"),
 ("ID bytes swapped", "korval/lookup.cpp", "(stored & 0xFF) << 24 | (stored & 0xFF00) << 8 | (stored >> 8 & 0xFF00) | stored >> 24", "(stored & 0xFF) << 24 | (stored & 0xFF00) | (stored >> 8 & 0xFF00) << 8 | stored >> 24", "KorvalId"),
 ("FE as FD", "korval/lookup.cpp", "} else if (type == kTypeFD) {", "} else if (type == kTypeFD || type == 0xFE) {", "KorvalId"),
 ("tenth magic byte ignored", "shared/qim.cpp", "std::memcmp(_file_buffer, header, kMagicLength) == 0", "std::memcmp(_file_buffer, header, 9) == 0 && _file_buffer[9] <= header[9]", "KorvalId"),
 ("bit count carry lost", "korval/md5.cpp", "if (state->bits[0] < added) ++state->bits[1];", "", "Md5|LargeFiles"),
 ("bit count high word", "korval/md5.cpp", "state->bits[1] += static_cast<md5_word_t>(count) >> 29;", "", "Md5|LargeFiles"),
 ("length bytes of high word", "korval/md5.cpp", "state->bits[i / 4] >> (8 * (i % 4))", "state->bits[0] >> (8 * (i % 4))", "Md5|LargeFiles"),
 ("later flush failure ignored", "shared/os_posix.cpp", "    if (flushed != Result::kDone) return flushed;\n  }\n  iovec", "    (void)flushed;\n  }\n  iovec", "Faults"),
 ("fallback from offset 0", "shared/os_posix.cpp", "_file_buffer + offset, length, ::write", "_file_buffer + (offset == from ? 0 : offset), length, ::write", "Faults"),
 ("partial write not advanced", "shared/os_posix.cpp", "    data += n;\n", "    data += n > 3 ? n : 0;\n", "PosixWriter"),
 ("partial gathered", "shared/os_posix.cpp", "ranges->iov_len -= done;", "ranges->iov_len -= 0;", "PosixWriter"),
 ("zoom mod 33", "mentro/selection.h", "% 32", "% 33", "Mentro"),
 ("-a.qim as option", "mentro/mentro.cpp", 'if (argc < 3 || std::strcmp(argv[1], "-h") == 0) {', 'if (argc < 3 || std::strcmp(argv[1], "-h") == 0 || (argv[1][0] == \'-\' && argv[1][1] == \'a\')) {', "Mentro"),
 ("00 00 00 accepted", "mentro/strip.cpp", "if (BytesLeft() < 4) return kept.Finish(kInvalid);", "", "Mentro"),
 ("new file mode", "shared/os_posix.cpp", "O_WRONLY | O_CREAT | O_CLOEXEC, 0666", "O_WRONLY | O_CREAT | O_CLOEXEC, 0644", "Mentro"),
 ("replacement mode", "shared/os_posix.cpp", "fchmod(fd, input.st_mode & 07777)", "fchmod(fd, input.st_mode & 0666)", "Mentro"),
 ("stray bytes", "shared/os_posix.cpp", "st.st_size != 0 && ftruncate(fd, 0) != 0", "st.st_size == 0 && ftruncate(fd, 0) != 0", "Mentro"),
 ("signal leaves temp", "shared/os_posix.cpp", "if (armed != 0) unlink(replacement_path);", "", "Faults"),
 ("ignored SIGHUP handled", "shared/os_posix.cpp", "if (previous_actions[i].sa_handler != SIG_IGN) {", "if (previous_actions[i].sa_handler != SIG_ERR) {", "Faults"),
 ("no SIGBUS guard", "shared/os_posix.cpp", "  sigaction(SIGBUS, &action, &old);\n", "", "Faults"),
 ("EFAULT as write failure", "shared/os_posix.cpp", "return error == EFAULT ? Result::kInputLost : Result::kFailed;", "return Result::kFailed;", "Faults"),
]
only = sys.argv[1:]
results=[]
for name, path, old, new, tests in M:
    if only and name not in only: continue
    src=open(path).read()
    assert old in src, (name, path)
    open(path,'w').write(src.replace(old,new,1))
    try:
        b=subprocess.run("cmake --build build -j 15", shell=True, capture_output=True, text=True)
        if b.returncode!=0:
            results.append((name,"BUILD FAILED")); print(b.stdout[-2000:]); continue
        t=subprocess.run(f"ctest --test-dir build -j 15 --timeout 60 -R '{tests}'", shell=True, capture_output=True, text=True)
        failed=[l.strip() for l in t.stdout.splitlines() if "(Failed)" in l or "(Timeout)" in l]
        results.append((name, "caught by "+", ".join(failed) if t.returncode!=0 else "NOT CAUGHT"))
    finally:
        open(path,'w').write(src)
    print(results[-1], flush=True)
subprocess.run("cmake --build build -j 15", shell=True, capture_output=True)
