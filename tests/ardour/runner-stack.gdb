# Runs ardour7-lua under gdb so that a run that dies leaves the stack it died on in the log, for
# phase_judging.py: whether the instrument's code is on it tells Ardour's fault from ours.
#   gdb -q -nx -batch -x runner-stack.gdb --args /bin/sh /usr/bin/ardour7-lua SCRIPT ARGS...
# (gdb follows the wrapper's exec into the runner, so the wrapper's environment holds.)
set pagination off
set confirm off
set print thread-events off
set debuginfod enabled off
# Separate debug files add nothing here but time and a warning about one oversized file.
set debug-file-directory /nonexistent
# Without the thread library's helper: it loses threads that end while the runner exits ("Cannot
# find user-level thread for LWP ..."), which ends the run command; the threads' own stacks are read
# all the same.
set libthread-db-search-path /nonexistent
python
import collections

def quillmar_frames(frame, tag, limit=100):
    """The frames from frame outwards, each with the file it runs from: the judging looks for the
    instrument's module there (plain "bt" names no file for frames with debug information)."""
    lines, depth = [], 0
    try:
        while frame is not None and depth < limit:
            module = gdb.solib_name(frame.pc()) or gdb.current_progspace().filename
            line = frame.find_sal()
            where = " at %s:%d" % (line.symtab.filename, line.line) if line.symtab else ""
            lines.append("%s #%d 0x%x %s%s in %s" % (tag, depth, frame.pc(), frame.name() or "??", where, module))
            reason = frame.unwind_stop_reason()
            frame, depth = frame.older(), depth + 1
        if frame is None and reason not in (gdb.FRAME_UNWIND_NO_REASON, gdb.FRAME_UNWIND_OUTERMOST):
            lines.append("QUILLMAR-RUNNER: stack cut short after %d frames: %s"
                         % (depth, gdb.frame_stop_reason_string(reason)))
    except gdb.error as error:
        lines.append("QUILLMAR-RUNNER: stack cut short after %d frames: %s" % (depth, error))
    return lines

# The last few exceptions thrown on each thread. The runner turns a failure inside a Lua call into
# a second exception that ends it (std::terminate), after the first one's frames are gone: the
# stacks they were thrown from belong to the stack it died on.
quillmar_throws = collections.defaultdict(lambda: collections.deque(maxlen=3))

class QuillmarThrowCatcher(gdb.Breakpoint):
    def stop(self):
        quillmar_throws[gdb.selected_thread().num].append(quillmar_frames(gdb.newest_frame(), "QUILLMAR-STACK:", 60))
        return False

quillmar_catcher = None

def quillmar_catch_throws(event):
    """Sets the catcher once the C++ runtime is loaded: the wrapper shell has none, and a breakpoint
    on a function not loaded yet puts a complaint in the log."""
    global quillmar_catcher
    if quillmar_catcher is None and "libstdc++" in (event.new_objfile.filename or ""):
        quillmar_catcher = QuillmarThrowCatcher("__cxa_throw", internal=True)

gdb.events.new_objfile.connect(quillmar_catch_throws)

def quillmar_on_stop(event):
    """Reads the stopped thread's stack at once: when the runner dies in its exit(), the kernel
    ends that thread soon after, and then nothing of it can be read."""
    if not isinstance(event, gdb.SignalEvent):
        return
    global quillmar_stopped
    quillmar_stopped = True
    thread = gdb.selected_thread()
    print('QUILLMAR-RUNNER: stopped by %s in thread %d "%s"' % (event.stop_signal, thread.num, thread.name or ""))
    stack = quillmar_frames(gdb.newest_frame(), "QUILLMAR-STACK:")
    print("\n".join(stack))
    if any(" std::terminate() in " in line for line in stack):
        for thrown in quillmar_throws[thread.num]:
            print("QUILLMAR-RUNNER: an exception thrown on that thread before it died, from:")
            print("\n".join(thrown))

quillmar_stopped = False
gdb.events.stop.connect(quillmar_on_stop)

try:
    gdb.execute("run")
except gdb.error as error:
    print("QUILLMAR-RUNNER: gdb: %s" % error)

code = gdb.convenience_variable("_exitcode")
if code is not None:
    print("QUILLMAR-RUNNER: exited with code %d" % code)
elif quillmar_stopped:
    print("QUILLMAR-RUNNER: every thread's stack follows")
    try:
        gdb.execute("thread apply all bt 40")
    except gdb.error as error:
        print("QUILLMAR-RUNNER: the runner was gone before every stack could be read: %s" % error)
end
