#!/usr/bin/env python3
"""Sorts the sanitizer reports of one scripts/sanitize run and says whether any of them concerns this project.

    triage.py <report dir> [<test output log>]

ASan, LSan and UBSan reports all count. A ThreadSanitizer report counts when either of its two accesses happens in
this project's own code (the first frame of its stack that is not the sanitizer's own lies in one of the project's
binaries, Qt templates compiled into them included), unless its two stacks show one of the kinds below, each of them
a hand-over that Qt orders with code TSan cannot see (Debian's Qt is not instrumented):

- implicit sharing: each thread reads its own copy of a Qt container, taken under the lock, while the other changes
  its own; the container's shared block is handed from one to the other by its reference count, which Qt checks with
  a relaxed load (or changes inside its library), so TSan does not see the order. One of the two stacks is in Qt's
  shared-data code (QArrayData, QListData, the reference count, a container's detach, copy, append or destructor).
- queued-call arguments: a signal emitted in one thread to an object of another; Qt copies the arguments into an
  event in the sending thread and hands the event over through its queue; the slot reads them once Qt delivers the
  event (QObject::event) or Qt destroys the copies. One stack is at an `emit` of the project (possibly inside Qt's
  activation code), the other is the delivery.
- posted events: the same event, or one that Qt's own threads post, looked at by an application event filter
  (QEvent::type()) as it is delivered.

Reports whose two accesses both happen inside uninstrumented system libraries (Qt's event queue and connection
lists, its metatype registry, its network and host-lookup threads, GLib, umockdev) are counted apart too: what they
report is those libraries' own business. Every report that fits none of these counts, so a new kind stands out.
Exit status 1 when something counts.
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
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Qt's shared-data code: the shared block, its reference count, and the container functions that copy, detach, grow
# or drop it (inline ones compiled into the project, and Qt's own).
SHARED_DATA = re.compile(
    r'^(QtPrivate::RefCount::|QArrayData::|QTypedArrayData<|QListData::|QMapDataBase::|QHashData::'
    r'|QList<.*>::(detach|detach_helper|detach_helper_grow|node_copy|node_destruct|dealloc|append|~QList)\('
    r'|QVector<.*>::(detach|realloc|reallocData|freeData|append|~QVector)\('
    r'|QByteArray::(operator=|detach|reallocData|resize|append|~QByteArray)\('
    r'|QString::(operator=|detach|reallocData|resize|append|~QString)\('
    r'|QMap<.*>::(detach|detach_helper|~QMap)\(|QHash<.*>::(detach|detach_helper|~QHash)\()')
# Qt's code that copies, wraps and delivers a queued call; <null> is Qt's unexported activation code.
QUEUED_CALL = re.compile(
    r'^(QMetaCallEvent::|QMetaType::(create|construct|destroy)\(|QMetaObject::activate\(|<null>$)')
DELIVERY = re.compile(r'^(QObject::event\(QEvent\*\)|QMetaCallEvent::placeMetaCall\(|QCoreApplication::notify)')
# Where the slot is called: the slot-call templates (by file, as inlined frames name no class) and moc's dispatcher.
SLOT_CALL_FILE = re.compile(r'(qobjectdefs_impl\.h|\.moc|moc_[^/]*\.cpp)(:\d+)?$')
POSTED_EVENT_READ = 'QEvent::type() const'
# Code from Qt's and the C++ library's headers, inlined into a frame of the project.
HEADER_CODE = re.compile(r'^/usr/include/')

SHARING = 'implicit sharing (own copies, handed over by a reference count TSan cannot pair)'
QUEUED = 'queued-call arguments (copied by the sending thread, read by the slot after the hand-over)'
POSTED = 'posted events (made by the sending thread, read by an event filter after the hand-over)'


class Frame:
    def __init__(self, match):
        self.func = match.group('func')
        self.file = match.group('file')
        self.module = match.group('module')

    def in_library(self):
        return bool(SHARED_LIBRARY.search(self.module))

    def where(self):
        return f'{self.func.split("(")[0]} ({os.path.basename(self.file)})'


def source_line(location):
    """The text of a project source line named like ../../device/File.cpp:120, or '' when it is not found."""
    m = re.match(r'^(?P<path>.+):(?P<line>\d+)$', location)
    if not m:
        return ''
    path = m.group('path')
    if not os.path.isabs(path):
        path = os.path.join(ROOT, re.sub(r'^(\.\./)+', '', path))
    try:
        with open(path, errors='replace') as f:
            for i, text in enumerate(f, 1):
                if i == int(m.group('line')):
                    return text
    except OSError:
        pass
    return ''


def access_stacks(report):
    """The frames (sanitizer runtime left out) of the current and the previous access of a TSan race report."""
    stacks, current = [], None
    for line in report.splitlines():
        if re.match(r'^  (Previous )?(read|write|atomic read|atomic write|Read|Write|Atomic read|Atomic write) of size',
                    line):
            current = []
            stacks.append(current)
        elif current is not None and FRAME.match(line):
            frame = Frame(FRAME.match(line))
            if not frame.module.startswith(TOOLS):
                current.append(frame)
        elif current is not None and line.strip() == '':
            current = None
    return stacks[:2]


def is_read(report, index):
    accesses = re.findall(r'^  (?:Previous )?(\w+(?: \w+)?) of size', report, flags=re.M)
    return index < len(accesses) and accesses[index].lower() == 'read'


def in_shared_data(stack):
    return any(SHARED_DATA.match(f.func) for f in stack[:4])


def sending(stack):
    """At an emit of the project, inside Qt's activation code or in the arguments' own inline code."""
    for frame in stack:
        if not frame.in_library() and not HEADER_CODE.match(frame.file):
            return 'emit ' in source_line(frame.file)
        if frame.in_library() and not QUEUED_CALL.match(frame.func):
            return False
    return False


def delivering(stack):
    """Qt delivering a queued call: the slot-call code below QObject::event, or Qt making or dropping the copies."""
    if stack and stack[0].in_library() and QUEUED_CALL.match(stack[0].func) and stack[0].func != '<null>':
        return True
    own = 0
    for frame in stack:
        if frame.in_library():
            return bool(DELIVERY.match(frame.func)) and own > 0
        if SLOT_CALL_FILE.search(frame.file):
            own += 1
        elif not HEADER_CODE.match(frame.file):
            # The slot itself: one frame of the project's own code above the slot-call templates.
            if own > 0:
                return False
    return False


def posted_read(stack):
    return len(stack) > 1 and stack[0].func == POSTED_EVENT_READ and stack[1].func.split('(')[0].endswith('eventFilter')


def kind_of(report, stacks):
    if len(stacks) < 2:
        return None
    a, b = stacks
    if (sending(a) and delivering(b)) or (sending(b) and delivering(a)):
        return QUEUED
    for this, other in ((a, b), (b, a)):
        # The event may also come from one of Qt's own threads (network, bearer), with no frame of the project.
        if posted_read(this) and (sending(other) or all(f.in_library() for f in other)):
            return POSTED
    for this, other, other_index in ((a, b, 1), (b, a, 0)):
        if in_shared_data(this) and (in_shared_data(other) or is_read(report, other_index)):
            return SHARING
    return None


def own_frame(stack):
    """The first frame of the project's own code (not Qt's inline code, not the slot-call templates) of a stack."""
    for frame in stack:
        if frame.in_library():
            continue
        if not HEADER_CODE.match(frame.file) and not SLOT_CALL_FILE.search(frame.file):
            return frame
    return None


def slot_of(stack):
    """The slot a delivery calls: its own frame above Qt's delivery, or the member the slot-call template names."""
    for frame in stack:
        if frame.in_library():
            break
        if not HEADER_CODE.match(frame.file) and not SLOT_CALL_FILE.search(frame.file):
            return frame.where()
        m = re.search(r'void \(([\w:]+)::\*\)\(([^)]*)\)', frame.func)
        if m:
            return f'{m.group(1)} slot ({m.group(2)})'
    return 'a queued functor'


def where_seen(kind, stacks):
    """Where a report of a known kind was seen, for the summary: both sides of the hand-over."""
    a, b = stacks
    if kind in (QUEUED, POSTED):
        if kind == POSTED:
            receiver_first = posted_read(a)
        else:
            # Qt's copies of the arguments look alike on both sides: the delivery is the side with the slot call.
            receiver_first = any(SLOT_CALL_FILE.search(f.file) for f in a if not f.in_library())
            receiver_first = receiver_first if (sending(b) and delivering(a)) else not (sending(a) and delivering(b))
        sender, receiver = (b, a) if receiver_first else (a, b)
        frame = own_frame(sender)
        to = 'an event filter' if kind == POSTED else slot_of(receiver)
        return f'{frame.where() if frame else "a thread of Qt"} -> {to}'
    sides = [own_frame(s) for s in stacks]
    return ' / '.join(f.where() if f else '?' for f in sides)


def main():
    reports_dir = sys.argv[1]
    texts = [open(f, errors='replace').read() for f in sorted(glob.glob(os.path.join(reports_dir, '*')))]
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        texts.append(open(sys.argv[2], errors='replace').read())

    counting, library = [], collections.Counter()
    explained = collections.defaultdict(collections.Counter)
    for text in texts:
        for block in re.split(r'^=+$', text, flags=re.M):
            if 'WARNING: ThreadSanitizer' in block:
                stacks = access_stacks(block)
                tops = [s[0] for s in stacks if s]
                if not any(not t.in_library() for t in tops):
                    library[' / '.join(sorted({t.module for t in tops}))] += 1
                    continue
                kind = kind_of(block, stacks)
                if kind:
                    explained[kind][where_seen(kind, stacks)] += 1
                else:
                    counting.append(block.strip())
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
    if explained:
        print('ThreadSanitizer reports of known kinds, Qt hand-overs TSan cannot see (not counted):')
        for kind in (SHARING, QUEUED, POSTED):
            if kind in explained:
                print(f'  {sum(explained[kind].values()):5d}  {kind}, where:')
                for place, n in explained[kind].most_common():
                    print(f'           {n:5d}  {place}')
    print(f'Reports that concern this project: {len(counting)}')
    return 1 if counting else 0


if __name__ == '__main__':
    sys.exit(main())
