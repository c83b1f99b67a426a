#!/usr/bin/env python3
"""Sorts the sanitizer reports of one scripts/sanitize run and says whether any of them concerns this project.

    triage.py <report dir> [<test output log>]

ASan, LSan and UBSan reports all count. A ThreadSanitizer report counts when either of its two accesses happens in
this project's own code, that is when the first frame of its stack that is not the sanitizer's own lies in one of the
project's binaries (Qt templates compiled into them included). Reports whose two accesses both happen inside
uninstrumented system libraries (Qt's event queue and connection lists, its metatype registry, its network and
host-lookup threads, GLib, umockdev) are counted apart: their synchronisation is invisible to TSan, and what they
report is Qt's own business. So are the arguments of a queued signal: Qt copies them into an event in the sending
thread and hands the event over through its own queue, and the slot then reads them in code compiled into the
project's binary; when the other access is one of those copies (QMetaCallEvent, QMetaType::create/destroy), the
report is counted apart as well. The same holds for an event posted by another thread that an application event
filter looks at (QEvent::type()): Qt hands it over through its queue, so such a report is counted apart too. Exit
status 1 when something counts.
"""
import collections
import glob
import os
import re
import sys

FRAME = re.compile(r'^\s+#\d+ (?P<func>.*?) (?P<file>\S+) \((?P<module>[^)+]+)\+0x[0-9a-f]+\)\s*$')
# Shared libraries appear by file name (libQt5Core.so.5); the project's programs are executables.
SHARED_LIBRARY = re.compile(r'\.so(\.\d+)*$')
TOOLS = ('libtsan', 'libasan', 'libubsan', 'libqt-tsan-shim')
# Where Qt makes and drops the copies of a queued call's arguments.
QUEUED_CALL = ('QMetaCallEvent::', 'QMetaType::create(', 'QMetaType::destroy(', 'QMetaType::construct(')
# An event filter reading the header of an event another thread posted.
POSTED_EVENT_READ = ('QEvent::type() const',)
# Where the receiving thread reads them: the slot-call templates and moc's dispatcher, compiled into the project.
SLOT_CALL = re.compile(r'^(QtPrivate::FunctorCall<|QtPrivate::QSlotObject<|QtPrivate::QFunctorSlotObject<|\S+::qt_static_metacall\()')


def first_own_frame(lines):
    """The first frame of a stack that is not the sanitizer runtime's: (function, module)."""
    for line in lines:
        m = FRAME.match(line)
        if not m:
            continue
        module = m.group('module')
        if module.startswith(TOOLS):
            continue
        return m.group('func'), module
    return None


def access_stacks(report):
    """The frames of the current and the previous access of a TSan race report."""
    stacks, current = [], None
    for line in report.splitlines():
        if re.match(r'^  (Previous )?(read|write|atomic read|atomic write|Read|Write|Atomic read|Atomic write) of size', line):
            current = []
            stacks.append(current)
        elif current is not None and FRAME.match(line):
            current.append(line)
        elif current is not None and line.strip() == '':
            current = None
    return stacks[:2]


def main():
    reports_dir = sys.argv[1]
    texts = [open(f, errors='replace').read() for f in sorted(glob.glob(os.path.join(reports_dir, '*')))]
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        texts.append(open(sys.argv[2], errors='replace').read())

    counting, library = [], collections.Counter()
    for text in texts:
        for block in re.split(r'^=+$', text, flags=re.M):
            if 'WARNING: ThreadSanitizer' in block:
                tops = [first_own_frame(s) for s in access_stacks(block)]
                ours = [t for t in tops if t and not SHARED_LIBRARY.search(t[1])]
                libs = [t for t in tops if t and SHARED_LIBRARY.search(t[1])]
                queued = [t for t in tops if t and t[0].startswith(QUEUED_CALL)] or (
                    libs and all(SLOT_CALL.match(t[0]) for t in ours))
                posted = ours and all(t[0].startswith(POSTED_EVENT_READ) for t in ours) and len(ours) == 1
                if ours and not queued and not posted:
                    counting.append(block.strip())
                elif posted:
                    library['posted events (Qt hands them over, an event filter reads them)'] += 1
                elif ours:
                    library['queued-call arguments (Qt copies them, the slot reads them)'] += 1
                else:
                    library[' / '.join(sorted({t[1] for t in tops if t}))] += 1
            elif re.search(r'ERROR: (Address|Leak)Sanitizer', block):
                counting.append(block.strip())
        for line in text.splitlines():
            if 'runtime error:' in line:
                counting.append(line.strip())

    for block in counting:
        print(block)
        print('-' * 80)
    if library:
        print('ThreadSanitizer reports inside uninstrumented libraries only (not counted):')
        for modules, n in library.most_common():
            print(f'  {n:5d}  {modules}')
    print(f'Reports that concern this project: {len(counting)}')
    return 1 if counting else 0


if __name__ == '__main__':
    sys.exit(main())
