#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a module it may not
use: dependencies point down only (see docs/architecture.md). Modules of one
layer do not include each other. Inside src/model, src/params and src/core
the folders keep an order of their own (MODEL_LEVELS, PARAMS_LEVELS,
CORE_LEVELS). Also
fails when code under src/commands calls a process-wide service or request
accessor, calls the router's send side (frameOutput()), names the FPGA
parameter-block driver (CFpgaParamLink) or includes a header of src/fpga other than the constant
headers docs/commands.md lists (COMMAND_FPGA_HEADERS, which include no
other header of src/fpga): a command reaches the services and the FPGA only
through its command context, so no list of send functions is kept (and
reads the run-time state through the view its context hands out: see the
whole state below). And fails on a slot, a process-wide place an implementation of an interface is
installed in and read from: every service is handed to what uses it, from
app down. By kind below app: a variable (namespace-scope, class-static,
function-static, thread_local) holding a swappable pointer to an interface,
an installer (taking a pointer to an interface, returning the one it held),
a class shaped (an atomic pointer and its swap) or named like a slot; the
allow-list's `slot` entries let one through with its reason. Nor may any
function below app that takes nothing return one of the handed interfaces
(HANDED_SLOTS), under any name; and the retired accessors
(SLOT_ACCESSORS) are called or defined nowhere in src.
And fails when code outside src/core/loop and src/core/mainloop reaches
the main loop past its door (ILoopDoor, core/loop/LoopDoor.h, which every
module is handed): the loop's task queue's own blocking post (postAndWait);
above the core, nor a runner of work under another name (ModelThreadRunner,
a std::function<bool(std::function<void()>)> member or parameter). And
fails when any file under src, main.cpp too, reaches the loop by a
process-wide free form: postToLoop, runOnLoop or runWithModel (a call, a
declaration, or the function named as a value), the runner installed
behind them (CScopedLoopRunner, LoopRunner), their header
core/loop/LoopCall.h; or implements ILoopDoor outside core/loop and core/mainloop (a second door
onto the same loop). And fails when code under src/model calls
the executor of its effects (carryOutModelEffects) anywhere but in
model/ModelServices.h/.cpp: the
model returns what should follow (model/ModelEffects.h) and its caller
above the model carries it out. And fails when code outside src/core writes a
field of a frame route (route.fd = ..., wrapper->route.serial = ...): every
other module passes a route on unchanged and takes a changed copy from the
core (SFrameRoute::withDescriptor).
And fails when the FPGA frame builders (src/fpga) or the data-block
builders (src/protocol/datablocks) reach the process-wide model
(getDeviceSimulatorHelper() or g_deviceSimulatorHelper): they read the
model their caller hands them, so their output shows in their signature.
And fails when a job's creator is named by a raw pointer or reference
(CEventCreator* or CEventCreator&) anywhere but core/workers/Worker.h: a
job holds its creator by a weak handle (CJobCreator), so a late end never
reaches a creator that is gone.
And fails when code outside the logging layer (platform/Log*, core/logging/)
reaches the log's unbudgeted write: platform/LogUnbudgeted.h, a call of
logging::write or logging::vwrite, the logging library itself (spdlog), or
a declaration inside namespace logging; every other line spends its call
site's budget (platform/Log.h).
And fails when a row handler under src/commands (not base/) reads the
frame's payload (c.frame().getPayload, getPayloadBuffer, payloadLength):
it reads c.p, the head and the list its row declares, which the command
reference states.
And fails when a whole JSON value is assigned onto a variable
(`doc = json::object();`) outside the JSON home: the old value would be torn
down allocating inside an assignment that may not throw
(jsonteardown::replace empties it first).
And fails when code catches std::bad_alloc outside platform/WorkBoundary.h:
every thread's boundary runs its work through that one home.
And fails on the standard library's directory iteration (directory_iterator,
recursive_directory_iterator, std::filesystem's copy and is_empty, under
any alias) and on readdir outside util/DirListing.h: the first ends the
process when an allocation fails inside it, the second leaves a folder
open when one fails around it.
And fails on a clock hook (a std::function returning a time point, under
any name) outside platform/SteadyClock.h: what times something takes a
SteadyClock, so a test's manual clock has one shape everywhere.
And fails on the standard threads, locks and waits (std::mutex and its
guards, std::condition_variable, std::thread, .join(), std::this_thread's
sleeps, futures, spdlog's blocking queue) outside their one home,
platform/Locks.h and platform/Thread.h (LOCK_KINDS).
And, by kind with the names taken from the tree (see "Process-wide state"
below): below app a call of a function declared beside the process model's
getters or a static of the FPGA driver's class; in src/ a mutable
namespace-scope or static variable that scripts/process_state_allowlist.txt
does not name with its sort and reason (and an entry there that matches
nothing, or whose sort its declaration contradicts: STATE_KINDS; a test
seam outside a primitive's home, TEST_SEAM_HOMES);
an include of a header pulling the whole run-time state by a file that
names nothing it declares; in src/fpga, src/upgrade, src/media,
src/protocol, src/jobs, src/commands and src/params (but for the files of
PARAMS_WHOLE_STATE_FILES), which read the narrow views of the model they
are handed, the run-time state's class named (or an alias of it) or a header included that reaches its
definition; anywhere in src/, app too, a function-static
whose initialiser names a parameter of its function or `this` (it keeps
what the first caller handed, for every caller after: a second owner would
reach the first one's, or one already gone), which no entry lets through.
And fails when a non-const member function of the model defined under
src/model (in a .cpp, in a header's class body or inline after it) does not
begin with TAMRIK_ASSERT_LOOP_THREAD() (or a call of a function or macro of
the model that itself begins with it): a job never writes the model, so every
setter asserts the loop thread as the walks do (constructors, destructors,
members declared static and accessors handing out a checked part are left
out).
And fails when code of the monitoring HTTP server (monitor/Http*) changes
its count of held connections (m_held: ++, --, =, fetch_*, store,
exchange) anywhere but monitor/HttpConnection.cpp: a connection's socket
(CHttpSocket) counts itself in once held and out as it closes, so the
count cannot part from the connections really open.
And fails when a .cpp outside core/links/Admission.* picks who gives way in
a table hosts share by hand: a local tally of holdings keyed by address
(map<uint32_t, count> name;) or holdings summed per key inside a loop over
a table (see "Admission" below).

    check_layers.py SRC_DIR     check the tree, list every offending include
                                (docs/commands.md beside SRC_DIR must name
                                each constant header)
    check_layers.py --self-test prove the check fails on an upward and a
                                sideways include, an accessor call, an fpga
                                header, the router and the whole state from
                                a command, a new
                                getter call, a static driver call, a new
                                global, a stale allow-list entry, a needless
                                state include, the whole state in fpga,
                                upgrade, media, commands or a params store
                                and a slot under another
                                name, and passes a clean tree
"""
import functools
import os
import re
import sys
import tempfile

# Layers from the bottom up; a module may include its own headers and those
# of every module in a lower layer.
LAYERS = [
    ["platform"],
    ["util"],
    ["core"],
    ["model"],
    ["protocol", "fpga"],
    ["params"],
    ["jobs", "media", "upgrade", "monitor"],
    # The command pattern, then every command family on one layer above it.
    ["commands/base"],
    ["commands/device", "commands/output_group"],
    ["app"],
]
LAYER_OF = {m: i for i, layer in enumerate(LAYERS) for m in layer}

# Inside src/model, from the bottom up; a file may include headers of its own
# level and of the levels below. The files at the model's root sit with the
# state on top (DeviceModel builds the tree and the state), except the
# model's service interface, which includes nothing of the model and is
# every folder's one way up: it sits below the boards.
MODEL_LEVELS = [
    ["ModelServices.h", "ModelServices.cpp", "ModelEffects.h"],
    ["board"],
    ["output_group"],
    ["state", ""],
]
MODEL_LEVEL_OF = {m: i for i, level in enumerate(MODEL_LEVELS) for m in level}

# Inside src/params, from the bottom up, the same way: the JSON documents and
# their codec, the directory's file operations, the mappings (model to
# document and back), the packages, the writers, the loaders, the backups,
# the FPGA reports; the service interfaces, which include nothing of params,
# sit below them all, and the other root files (the slot and its helpers,
# which reach the save thread) on top.
PARAMS_LEVELS = [
    ["ParamsServices.h", "ParamInitServices.h", "ParamInitServices.cpp"],
    ["json"],
    ["directory"],
    ["mapping"],
    ["package"],
    ["save"],
    ["load"],
    ["backup"],
    ["fpga_reports"],
    [""],
]
PARAMS_LEVEL_OF = {m: i for i, level in enumerate(PARAMS_LEVELS) for m in level}

# Inside src/core, from the bottom up, the same way: the loop's primitives
# every thread uses (the door onto the loop, its task queue, hold meter,
# thread binding and event bases), the threads, the log's budget and setup,
# the frames as data, the root files (the service interface and the router's
# two slots), the workers, the links, the loop object that owns the links
# (mainloop), the output threads that write through it, the router that
# feeds them, and the housekeeping. The loop object hands the links what
# they call back (a post, a relay gate); nothing below it names it.
CORE_LEVELS = [
    ["loop"],
    ["threads"],
    ["logging"],
    ["frames"],
    [""],
    ["workers"],
    ["links"],
    ["mainloop"],
    ["output"],
    ["router"],
    ["system"],
]
CORE_LEVEL_OF = {m: i for i, level in enumerate(CORE_LEVELS) for m in level}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The process-wide accessors no command may call.
ACCESSORS = re.compile(
    r"\b(coreServices|modelServices|protocolServices|paramsServices|networkServices|"
    r"paramSaveRequests|uploadRequests|getDeviceSimulatorHelper|getDeviceSimulator|"
    r"getSerialPortManager|getAppContext)\s*\(|\bg_deviceSimulatorHelper\b")

# The headers of src/fpga a command may include: constants and id sets, no
# function that sends. Every other fpga header is refused in src/commands,
# so a builder's send never needs naming here; docs/commands.md lists the
# same headers, and each includes no other header of src/fpga, so that
# none opens the door behind it.
COMMAND_FPGA_HEADERS = ["fpga/FpgaFrameLimits.h", "fpga/FpgaParamIds.h"]
# The driver by its class name (a forward declaration too), and the router's
# send side, which would reach the FPGA or a host past the context.
FPGA_DRIVER = re.compile(r"\bCFpgaParamLink\b")
FRAME_OUTPUT = re.compile(r"(?<![\w.>:])frameOutput\s*\(")


# The builders, the host frame layer, the upgrade code, the FPGA reports, the
# package, mapping and save code and the media jobs read only the model
# handed to them (or ask app through their services), by folder.
HANDED_MODEL_DIRS = ("fpga/", "protocol/", "upgrade/", "params/fpga_reports/", "params/package/", "media/",
                     "params/mapping/", "params/save/")
MODEL_ACCESSOR = re.compile(r"(?<![\w.>:])getDeviceSimulatorHelper\s*\(|\bg_deviceSimulatorHelper\b")


# The model reads no process-wide model: a board reaches the run-time state
# through its tree, a group through the state that holds it, the rest is
# handed what it reads. Refused in src/model by kind: any free call of a
# process model getter and the process model pointer.
PROCESS_MODEL_READ = re.compile(r"(?<![\w.>:])getDeviceSimulator(Helper)?\s*\(|\bg_deviceSimulatorHelper\b")


def process_model_problem(rel, code):
    """The process-wide model read on one line of src/model."""
    if not rel.startswith("model/"):
        return None
    for found in PROCESS_MODEL_READ.finditer(code):
        # "CDeviceSimulator* getDeviceSimulator() const": a member declared.
        if code[:found.start()].rstrip().endswith(("*", "&")):
            continue
        return found.group(0).rstrip("(").strip()
    return None


def handed_model_problem(rel, code):
    """The process-wide model reached on one line of a builder folder."""
    if not rel.startswith(HANDED_MODEL_DIRS):
        return None
    found = MODEL_ACCESSOR.search(code)
    return found.group(0).rstrip("(").strip() if found else None


def fpga_door_problem(code):
    """What a line of src/commands does with the FPGA past its context."""
    if FPGA_DRIVER.search(code):
        return "CFpgaParamLink"
    if FRAME_OUTPUT.search(code):
        return "frameOutput()"
    return None


def fpga_header_problems(src_dir, docs_file):
    """The constant headers against the tree and the docs: one that src/fpga
    no longer has, one that includes another fpga header, one the docs do
    not name (checked only where the tree has fpga headers, the docs a file)."""
    problems = []
    fpga = os.path.join(src_dir, "fpga")
    has_headers = os.path.isdir(fpga) and any(n.endswith((".h", ".hpp")) for n in os.listdir(fpga))
    for header in COMMAND_FPGA_HEADERS if has_headers else []:
        path = os.path.join(src_dir, header)
        if not os.path.isfile(path):
            problems.append(f"scripts/check_layers.py: COMMAND_FPGA_HEADERS names {header},"
                            " which src/fpga no longer has")
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1).startswith("fpga/") and m.group(1) not in COMMAND_FPGA_HEADERS:
                    problems.append(f"{header}:{number}: a command's constant header may not include \"{m.group(1)}\"")
    if docs_file is not None and os.path.isfile(docs_file):
        with open(docs_file, encoding="utf-8", errors="replace") as f:
            docs = f.read()
        problems.extend(f"{os.path.basename(docs_file)}: does not list the constant header {h} (COMMAND_FPGA_HEADERS)"
                        for h in COMMAND_FPGA_HEADERS if h not in docs)
    return problems


# The accessors that read a service interface from a global slot, by the
# module that declared each. Every slot is gone: each interface is handed to
# what uses it, from app down. The names stay refused anywhere in src, app
# too, a call or a definition (a member of the same name passes), so the
# door does not come back under its old name; under another one, the slot
# rule by kind refuses it (see "Slots" below).
SLOT_ACCESSORS = {
    "networkServices": "util",
    "coreServices": "core",
    "modelServices": "model",
    "protocolServices": "protocol",
    "paramsServices": "params",
    "processJobServices": "jobs",
}
SLOT_CALL = re.compile(r"(?<![\w.>:])(" + "|".join(SLOT_ACCESSORS) + r")\s*\(\s*\)")

def slot_call_problems(rel, source, number, code):
    """A call or definition of a retired slot accessor on one line of code."""
    problems = []
    for call in SLOT_CALL.finditer(code):
        name = call.group(1)
        if rel.startswith("commands/") and ACCESSORS.search(call.group(0)):
            continue  # the command rule below refuses it already
        problems.append(f"{rel}:{number}: {source} may not call or define {name}(), the retired slot of"
                        f" {SLOT_ACCESSORS[name]}'s services (they are handed to what uses them, from app down)")
    return problems


# The model returns its effects; only the service door itself carries them out.
MODEL_SERVICE_CALL = re.compile(r"(?<![\w.>:])(carryOutModelEffects\s*\()")
MODEL_SERVICE_DOOR = ("model/ModelServices.h", "model/ModelServices.cpp")


def model_effect_problem(rel, code):
    """A call from inside the model up through its services, on one line."""
    if not rel.startswith("model/") or rel in MODEL_SERVICE_DOOR:
        return None
    found = MODEL_SERVICE_CALL.search(code)
    return found.group(1).rstrip("(").strip() if found else None


# The loop's task queue's own blocking post: the door's forms wrap it, and
# only core/loop and the loop object (core/mainloop) may call it.
LOOP_BYPASS = re.compile(r"\bpostAndWait\s*\(")
# A runner of work handed in under another name: the type a blocking runner
# has (a function taking work, answering whether it ran), however spelled,
# or the old alias. Above the core the loop is reached through the door a
# module is handed only; tests hand a door too.
INJECTED_RUNNER = re.compile(
    r"\bModelThreadRunner\b|\bfunction\s*<\s*bool\s*\(\s*(?:const\s+)?(?:std\s*::\s*)?"
    r"function\s*<\s*void\s*\(\s*\)\s*>")


# A command saves through its call (CCommandCall::save), which answers the
# held settings' refusal; the context's own save is for commands/base.
CONTEXT_SAVE = re.compile(r"\.context\.save\s*\(")


# A write to a field of a frame route: a name ending in "route" (m_route,
# replyRoute, wrapper->route), a member access, one of the route's fields,
# then an assignment, a compound assignment or an increment.
ROUTE_FIELD_WRITE = re.compile(
    r"\b\w*[rR]oute\s*(?:\.|->)\s*(fd|connection|serial|udpAddress|udpPort)\b\s*"
    r"(?:(?:[-+*/%|&^]|<<|>>)?=(?!=)|\+\+|--)")


# A job's creator by a raw pointer or reference: a job names its creator by
# a weak handle (CJobCreator, core/workers/Worker.h), so that it never
# outlives what it reports to; only that header names the raw type, to
# refuse it.
RAW_CREATOR = re.compile(r"\bCEventCreator\s*[*&]")
RAW_CREATOR_HOME = "core/workers/Worker.h"


def raw_creator_problem(rel, code):
    """A raw pointer or reference to a job's creator on one line."""
    if rel == RAW_CREATOR_HOME:
        return None
    found = RAW_CREATOR.search(code)
    return " ".join(found.group(0).split()) if found else None


# The HTTP server's count of held connections has one home: the socket of a
# held connection counts itself in and out (monitor/HttpConnection.cpp).
HELD_COUNT_WRITE = re.compile(
    r"\bm_held\s*(?:\.\s*(?:fetch_\w+|store|exchange|compare_exchange_\w+)\s*\(|\+\+|--|[-+]?=(?!=))"
    r"|(?:\+\+|--)\s*(?:[\w.]+(?:\.|->))?m_held\b")
HELD_COUNT_HOME = "monitor/HttpConnection.cpp"


def held_count_problem(rel, code):
    """A change of the HTTP server's held count outside its home."""
    if not rel.startswith("monitor/Http") or rel == HELD_COUNT_HOME:
        return None
    found = HELD_COUNT_WRITE.search(code)
    return " ".join(found.group(0).split()) if found else None


# A row handler's payload is what the row reads (its head, and a list the row
# declares): the integrators' reference states it from the row.
FRAME_PAYLOAD_READ = re.compile(r"\.\s*frame\s*\(\s*\)\s*\.\s*(getPayload|getPayloadBuffer|payloadLength)\s*\(")


def frame_payload_problem(rel, code):
    """A row handler under src/commands reading the frame's payload past c.p."""
    if not rel.startswith("commands/") or rel.startswith("commands/base/"):
        return None
    found = FRAME_PAYLOAD_READ.search(code)
    return found.group(0).strip() if found else None


def route_write_problem(rel, code):
    """A write to a frame route's field on one line, outside src/core."""
    if rel.startswith("core/"):
        return None
    found = ROUTE_FIELD_WRITE.search(code)
    return found.group(0).rstrip("=+-").strip() if found else None


# Every module is handed the loop's door (ILoopDoor, core/loop/LoopDoor.h)
# by its owner, and app hands the loop object it builds: no file under src
# (main.cpp included; tests are not scanned) reaches the loop by a
# process-wide free form. Refused by kind: the free forms (a call, a
# declaration, the function named as a value or bound to another name),
# the runner installed behind them and its type, and their header. A
# process-wide loop object reached by a getter is refused as what it is: a
# function-static component (the process-state rule below).
FREE_LOOP_FORM = re.compile(
    r'(?<![\w.>])(postToLoop|runOnLoop|runWithModel|CScopedLoopRunner|LoopRunner)\b'
    r'|^\s*#\s*include\s*"(core/loop/LoopCall\.h)"')
# The door has one home: the loop object and the doors of core/loop (the
# inline and the unwired one) implement it; a door of one's own elsewhere
# would be a second name for the same loop (one that forwards to a
# process-wide loop, or to a runner a test installs).
LOOP_DOOR_HOME = ("core/loop/", "core/mainloop/")
DOOR_OF_ONES_OWN = re.compile(r"\b(?:public|protected|private)\s+(?:virtual\s+)?ILoopDoor\b"
                              r"|\b(?:class|struct)\s+\w+(?:\s+final)?\s*:\s*(?:virtual\s+)?ILoopDoor\b")


def free_loop_form_problem(rel, code):
    """A use of a process-wide free form onto the loop on one line (any file)."""
    found = FREE_LOOP_FORM.search(code)
    if found:
        return " ".join((found.group(1) or found.group(2)).rstrip("(").split())
    if not rel.startswith(LOOP_DOOR_HOME) and DOOR_OF_ONES_OWN.search(code):
        return "a door of its own (a class implementing ILoopDoor)"
    return None


def loop_door_problem(rel, code):
    """A way onto the main loop past its door on one line."""
    if rel.startswith(LOOP_DOOR_HOME):
        return None
    found = LOOP_BYPASS.search(code)
    if found:
        return found.group(0).rstrip("(").strip()
    # core/links hands its servers the loop's own post; every module above
    # the core goes through the door.
    found = INJECTED_RUNNER.search(code) if not rel.startswith("core/") else None
    return "an injected runner (" + " ".join(found.group(0).split()) + ")" if found else None


# The log's unbudgeted write, and every way to it: its header, its calls,
# the library under it, a declaration of one's own in its namespace.
LOG_LAYER = ("platform/Log.", "platform/LogUnbudgeted.", "platform/LogInput.", "core/logging/")
UNBUDGETED_LOG = re.compile(
    r'^\s*#\s*include\s*["<](?:platform/LogUnbudgeted\.h|spdlog/[^">]*)[">]'
    r"|\bspdlog\s*::"
    r"|\blogging\s*::\s*v?write\s*\("
    r"|\bnamespace\s+logging\b")


# Admission: who gives way in a bounded table hosts share (connections,
# queues, slice sets, pieces, workers, bodies) is decided in one home,
# core/links/Admission.* (CAdmission: a share per source, the longest-held
# entries in use kept, ties by idleness, never by a container's order). A
# victim picked by hand starts from a tally of holdings per source, so a .cpp
# outside the home may neither declare a local tally keyed by a 32-bit
# address (std::map or unordered_map<uint32_t, count> name) nor sum holdings
# per key inside a loop over a table (for (...) ++held[k]; or held[k] += n).
# Bookkeeping kept as a member (m_...), a struct's field (headers) or one
# count outside a loop picks no one and passes, so every table passes once it
# asks the home. ADMISSION_PENDING lists a file still moving onto the home
# (none now); an entry that no longer tallies is reported stale.
ADMISSION_HOME = "core/links/Admission."
LOCAL_SOURCE_TALLY = re.compile(r"^\s+(?:std\s*::\s*)?(?:unordered_)?map\s*<\s*uint32_t\s*,\s*"
                                r"(?:size_t|u?int\d*_t|unsigned|int|long)\s*>\s+(?!m_)\w+\s*(?:;|\{\s*\}\s*;|=)")
LOOP_SOURCE_TALLY = re.compile(r"\bfor\s*\(.*\)\s*\{?\s*(?:\+\+\s*[\w.>-]+\s*\[[^\]]*\]"
                               r"|[\w.>-]+\s*\[[^\]]*\]\s*(?:\+\+|\+=))")
ADMISSION_PENDING: tuple = ()


def admission_problem(rel, code):
    """A hand-made tally of holdings per source in a .cpp outside the admission home."""
    if not rel.endswith(".cpp") or rel.startswith(ADMISSION_HOME):
        return None
    found = LOCAL_SOURCE_TALLY.search(code) or LOOP_SOURCE_TALLY.search(code)
    return " ".join(found.group(0).split()) if found else None


def unbudgeted_log_problem(rel, code):
    """A way to the log's unbudgeted write on one line, outside the logging layer."""
    if rel.startswith(LOG_LAYER):
        return None
    found = UNBUDGETED_LOG.search(code)
    return " ".join(found.group(0).split()).rstrip("(").strip() if found else None
# Threads, locks and waits have one home (platform/Locks.h, platform/Thread.h):
# elsewhere, by kind, the standard ones are refused, so every lock is counted
# and every blocking wait asks the loop guard and the lock rule.
LOCK_HOME = ("platform/Locks.h", "platform/Locks.cpp", "platform/Thread.h", "platform/Thread.cpp",
             "platform/ThreadSafety.h")
# The device's scaled waits sleep in platform/Sleep.cpp, behind the loop guard.
SLEEP_HOME = LOCK_HOME + ("platform/Sleep.cpp",)
LOCK_KINDS = [
    ("a standard mutex", re.compile(r"\bstd\s*::\s*(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex\b"
                                    r"|\bpthread_mutex_\w+"), LOCK_HOME, "platform::Mutex"),
    ("a standard lock guard", re.compile(r"\bstd\s*::\s*(?:lock_guard|unique_lock|scoped_lock|shared_lock)\b"),
     LOCK_HOME, "platform::LockGuard or platform::UniqueLock"),
    ("a standard condition", re.compile(r"\bstd\s*::\s*condition_variable(?:_any)?\b|\bpthread_cond_\w+"),
     LOCK_HOME, "platform::Condition"),
    ("a standard thread", re.compile(r"\bstd\s*::\s*j?thread\b|\bpthread_(?:create|join)\b"), LOCK_HOME,
     "platform::Thread"),
    ("a join", re.compile(r"(?:\.|->)\s*join\s*\(\s*\)"), LOCK_HOME, "platform::Thread::awaitEnd"),
    ("a plain sleep", re.compile(r"\bstd\s*::\s*this_thread\s*::\s*sleep_(?:for|until)\b|\b(?:usleep|nanosleep)\s*\("),
     SLEEP_HOME, "platform::sleepFor or platform::sleepUnscaled"),
    ("a standard future", re.compile(r"\bstd\s*::\s*(?:shared_)?future\b|\bstd\s*::\s*(?:async|promise)\b"),
     LOCK_HOME, "platform::Future"),
    ("spdlog's blocking queue", re.compile(r"\basync_overflow_policy\s*::\s*block\b|\bcreate_async\s*<"), LOCK_HOME,
     "a queue that drops with a count"),
]


def lock_home_problems(rel, code):
    """Standard threads, locks and waits named on one line outside their home."""
    found = []
    for kind, pattern, home, instead in LOCK_KINDS:
        if rel in home:
            continue
        m = pattern.search(code)
        if m:
            found.append(f"{kind} ({' '.join(m.group(0).split())}; take {instead})")
    return found


# The header check (cmake/Modules.cmake) compiles each header alone after
# these standard headers, precompiled: a header that names what one of them
# declares includes it itself, or the check could not see it missing (and a
# stricter standard library than the build's would not find it).
HEADER_CHECK_PRECOMPILED = {
    "atomic": r"std::atomic\b|std::memory_order",
    "mutex": r"std::(mutex|recursive_mutex|timed_mutex|lock_guard|unique_lock|scoped_lock|once_flag|call_once)\b",
    "chrono": r"std::chrono::",
    "map": r"std::(multi)?map\s*<",
    "set": r"std::(multi)?set\s*<",
    "optional": r"std::(optional|nullopt)\b",
    "array": r"std::array\s*<",
    "thread": r"std::(thread|this_thread)\b",
    "condition_variable": r"std::condition_variable(_any)?\b",
    "deque": r"std::deque\s*<",
    "unordered_map": r"std::unordered_(multi)?map\s*<",
    "string_view": r"std::string_view\b",
}
# Precompiled there too, and still left to what includes them: nearly
# every standard header pulls these in.
HEADER_CHECK_TRANSITIVE = {"string", "vector", "memory", "functional"}
HEADER_CHECK_PATTERNS = {h: re.compile(p) for h, p in HEADER_CHECK_PRECOMPILED.items()}
STD_INCLUDE = re.compile(r"^\s*#\s*include\s*<([^>]+)>", re.M)


def precompiled_include_problems(rel, text):
    """The standard headers of the header check's precompiled set that a
    header names and does not include itself."""
    if not rel.endswith((".h", ".hpp")):
        return []
    included = set(STD_INCLUDE.findall(text))
    code = strip_code(text)[0]
    return [h for h, pattern in HEADER_CHECK_PATTERNS.items() if h not in included and pattern.search(code)]


def precompiled_include_tree_problems(src_dir):
    """precompiled_include_problems over every header below src_dir."""
    problems = []
    for rel, full in _source_files(src_dir):
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in precompiled_include_problems(rel, text):
            problems.append(f"{rel}: names what <{header}> declares and does not include it"
                            " (the header check precompiles it, so only this include shows it is needed)")
    return problems


def precompiled_list_problems(modules_cmake):
    """The header check's precompiled standard headers in cmake/Modules.cmake
    against HEADER_CHECK_PRECOMPILED: a header added there and not here
    would hide its missing includes from both checks."""
    if not os.path.isfile(modules_cmake):
        return []
    with open(modules_cmake, encoding="utf-8") as f:
        m = re.search(r"target_precompile_headers\(tamrik_header_check_\$\{name\} PRIVATE([^)]*)\)", f.read())
    if not m:
        return [f"{modules_cmake}: the header check's precompiled headers not found"]
    listed = set(re.findall(r"<([^>]+)>", m.group(1)))
    missing = sorted(listed - set(HEADER_CHECK_PRECOMPILED) - HEADER_CHECK_TRANSITIVE)
    return [f"{modules_cmake}: <{h}> is precompiled before each header but not in HEADER_CHECK_PRECOMPILED"
            for h in missing]


def module_of(path):
    """The module a path relative to src/ belongs to, or None."""
    parts = path.split("/")
    if len(parts) >= 2 and "/".join(parts[:2]) in LAYER_OF:
        return "/".join(parts[:2])
    if parts[0] in LAYER_OF:
        return parts[0]
    return None


def model_level(path):
    """The level inside src/model of a path relative to src/ under model/."""
    # A folder's name, or a root file's own name; other root files sit on top.
    return MODEL_LEVEL_OF.get(path.split("/")[1], MODEL_LEVEL_OF[""])


# An allocation failure is caught at a thread's boundary, in one place
# (platform/WorkBoundary.h): every boundary runs its work through it, the thread
# home (platform/Thread.h) every thread's body.
ALLOCATION_CATCH = re.compile(r"\bcatch\s*\(\s*(const\s+)?(std\s*::\s*)?bad_alloc\b")
ALLOCATION_CATCH_HOME = "platform/WorkBoundary.h"


# The monotonic clock handed in has one type (platform/SteadyClock.h): a
# std::function returning a time point, under any alias of it, is a second
# name for it.
CLOCK_HOOK = re.compile(r"\bstd\s*::\s*function\s*<\s*[\w:\s]*?(?:time_point|TimePoint)\s*\(\s*\)\s*>")
CLOCK_HOOK_HOME = "platform/SteadyClock.h"


def clock_hook_problem(rel, code):
    """A clock hook of its own outside SteadyClock's home."""
    if rel == CLOCK_HOOK_HOME:
        return None
    found = CLOCK_HOOK.search(code)
    return " ".join(found.group(0).split()) if found else None


def allocation_catch_problem(rel, code):
    """A catch of std::bad_alloc outside the boundary's home."""
    if rel == ALLOCATION_CATCH_HOME or not ALLOCATION_CATCH.search(code):
        return None
    return "catch std::bad_alloc (run the work through platform/WorkBoundary.h)"


# What a host, a peer or an uploaded package sends is parsed into a document
# that comes apart without allocating (util/JsonTeardown.h): the JSON
# library's own parse leaves a document whose teardown allocates inside a
# destructor that may not throw (the process ends when memory is short), and
# the library's ordered document copies its members each time it grows and
# tears the old copies down the same way. Refused by kind outside the JSON
# home: a parse by the library (`<any json type>::parse(`, `sax_parse(`, its
# binary readers, the `_json` literal), its ordered document and its brace
# form of an object (`json{{"key", value}, ...}`: each member is made a
# two-element array first and torn down after, allocating inside its
# destructor; util/JsonObject.h builds one member by member). The
# development stand-ins' own description files (platform) keep the library's
# parse: they are read once at start-up, where a failure ends the start.
JSON_LIBRARY_PARSE = re.compile(
    r"\b\w*json\s*(?:<[^<>]*>)?\s*::\s*(?:sax_)?parse\s*\("
    r"|\bsax_parse\s*\("
    r"|\bfrom_(?:cbor|msgpack|ubjson|bson|bjdata)\s*\("
    r"|\"_json\b"
    r"|(?<!jsonteardown::)\bordered_json\b|\bordered_map\s*<"
    r"|\b\w*json\s*\(?\s*\{\s*\{", re.IGNORECASE)
JSON_PARSE_HOME = ("util/JsonTeardown.", "util/JsonOrderedMap.h", "util/JsonObject.h")
JSON_LIBRARY_PARSE_KEPT = ("platform/",)


def json_parse_problem(rel, code):
    """The JSON library's parse or its ordered document, outside the JSON home."""
    if rel.startswith(JSON_PARSE_HOME + JSON_LIBRARY_PARSE_KEPT):
        return None
    found = JSON_LIBRARY_PARSE.search(code)
    if not found:
        return None
    return " ".join(found.group(0).split()).rstrip("(").strip()


# A whole JSON value assigned onto a variable (`doc = json::object();`,
# `*v = health_json::array();`, any json type's name) tears down what the
# variable held inside the library's assignment, which may not throw: a
# failed allocation there ends the process. Outside the JSON home the value
# goes through jsonteardown::replace (util/JsonObject.h), which empties the
# old one first. A member made by subscript (`j["k"] = json::array();`) is
# a new one and passes; a declaration (`json j = ...`) holds nothing yet.
JSON_WHOLE_ASSIGNMENT = re.compile(
    r"(?:^|[;{}]|\)|\belse)\s*\*?\s*[A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*)*\s*=\s*"
    r"(?:\w+::)*\w*json\s*(?:::\s*(?:object|array)\s*)?\(", re.IGNORECASE)


def json_assignment_problem(rel, code):
    """A whole JSON value assigned onto a variable, outside the JSON home."""
    if rel.startswith(JSON_PARSE_HOME):
        return None
    found = JSON_WHOLE_ASSIGNMENT.search(code)
    if not found:
        return None
    return " ".join(found.group(0).split()).lstrip(";{})").strip()


# Device and kernel files (/sys, /proc, /dev and their stand-ins under the
# data root) may hang a reader as long as a driver or a mount decides: they
# are read through one home, platform/KernelFiles.h (and statvfs through
# platform/FileSystemStats.h), whose calls refuse the main loop. Outside the
# platform layer nothing resolves a kernel-tree path itself or opens one by
# its literal, and statvfs is called in its home only.
KERNEL_RESOLVER = re.compile(r"\bresolveKernelPath\b")
RAW_STATVFS = re.compile(r"\bstatvfs\b")
STATVFS_HOME = "platform/FileSystemStats.cpp"
KERNEL_TREE_OPEN = re.compile(r"\b(?:open|fopen|ifstream|fstream|opendir|openat)\b[^;]*\"/(?:sys|proc|dev)/")


# Inside the platform layer the resolver's result is opened or streamed in
# the readers' home only: followed by kind through the names it is bound to
# (a variable, a function that returns it, a path built on either).
KERNEL_FILES_HOME = "platform/KernelFiles.cpp"
RAW_FILE_OPEN = re.compile(r"\b(?:open|openat|fopen|freopen|opendir|ifstream|ofstream|fstream|basic_ifstream|basic_fstream)\b")
# What may stand between a binding and the resolved name: a string made of
# it, texts or names joined before it.
_PATH_LEAD = r'[\s(]*(?:(?:std::)?string\s*[({]\s*)?(?:(?:"[^"]*"|\w+)\s*\+\s*)*'
_RESOLVED_ASSIGN = re.compile(r"\b(\w+)\s*=(?!=)\s*(" + _PATH_LEAD + r")$")
_RESOLVED_DECLARE = re.compile(r"\b(?!return\b)[\w:>]+[\s&*]+(\w+)\s*[({]\s*(" + _PATH_LEAD + r")$")
_RESOLVED_RETURN = re.compile(r"^\s*return\s+" + _PATH_LEAD + r"$")
_FUNCTION_HEAD = re.compile(r"\b(\w+)\s*\([^()]*\)\s*(?:const\s*)?(?:noexcept\s*)?\{$")


def kernel_open_problems(rel, text):
    """(line, what) for each stream or open of a kernel-tree path the
    resolver gave, in a platform file outside the readers' home."""
    if not rel.startswith("platform/") or rel == KERNEL_FILES_HOME:
        return []
    code, _ = strip_code(text)
    statements = []  # (offset of the statement's start, its text)
    start = 0
    for m in re.finditer(r"[;{}]", code):
        statements.append((start, code[start:m.end()]))
        start = m.end()
    tainted = {"resolveKernelPath"}
    changed = True
    while changed:
        changed = False
        names = re.compile(r"\b(?:" + "|".join(map(re.escape, sorted(tainted))) + r")\b")
        for i, (_, stmt) in enumerate(statements):
            first = names.search(stmt)
            if not first:
                continue
            lead = stmt[:first.start()]
            bound = _RESOLVED_ASSIGN.search(lead) or _RESOLVED_DECLARE.search(lead)
            name = bound.group(1) if bound else None
            if _RESOLVED_RETURN.match(lead) and i > 0:
                head = _FUNCTION_HEAD.search(statements[i - 1][1])
                name = head.group(1) if head else None
            if name and name not in tainted:
                tainted.add(name)
                changed = True
    names = re.compile(r"\b(?:" + "|".join(map(re.escape, sorted(tainted))) + r")\b")
    problems = []
    for offset, stmt in statements:
        opened = RAW_FILE_OPEN.search(stmt)
        if opened and names.search(stmt, opened.end()):
            problems.append((code.count("\n", 0, offset + opened.start()) + 1, opened.group(0)))
    return problems


def kernel_file_problem(rel, code):
    """A device or kernel file reached past its readers' home."""
    bare = re.sub(r'"(?:\\.|[^"\\])*"', '""', code)  # names in texts are no calls
    if RAW_STATVFS.search(bare) and rel != STATVFS_HOME:
        return "statvfs (platform/FileSystemStats.h: statFileSystem, freeBytesOf)"
    if rel.startswith("platform/"):
        return None
    if KERNEL_RESOLVER.search(bare):
        return "resolveKernelPath (read device and kernel files through platform/KernelFiles.h)"
    if KERNEL_TREE_OPEN.search(code):
        return "a raw open of a device or kernel file (platform/KernelFiles.h: readKernelFile, KernelFile)"
    return None


# The standard library's directory iteration allocates inside functions that
# may not throw (std::filesystem's directory_iterator and
# recursive_directory_iterator, their error_code forms too, and what walks
# with them: a recursive copy, is_empty of a folder): a failed allocation
# there ends the process. Directories are listed through one home,
# util/DirListing.h, whose failures throw std::bad_alloc for the work's
# boundary. Refused elsewhere by kind: the iterators under any name or
# namespace alias, and std::filesystem's copy and is_empty called through
# the namespace, an alias of it, a using-declaration or a using-directive;
# and readdir (the home closes the folder on every way out), but in the
# tree removal's walk (util/TreeRemoval.cpp), which holds two descriptors.
DIR_LISTING_HOME = "util/DirListing."
READDIR = re.compile(r"\breaddir(?:64)?(?:_r)?\s*\(")
READDIR_KEPT = "util/TreeRemoval.cpp"
DIR_ITERATOR = re.compile(r"\b(?:recursive_)?directory_iterator\b")
FS_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::\s*)?std\s*::\s*(?:experimental\s*::\s*)?filesystem\s*;")
FS_USING_NAMESPACE = re.compile(r"\busing\s+namespace\s+(?:::\s*)?std\s*::\s*(?:experimental\s*::\s*)?filesystem\b")
FS_WALKING_CALLS = r"(?:is_empty|copy)"


def fs_namespaces(text):
    """The names std::filesystem goes by in a file: its own and its aliases."""
    return [r"filesystem"] + [re.escape(a) for a in FS_ALIAS.findall(text)]


def dir_listing_problem(rel, code, namespaces, using_namespace):
    """A directory iteration of the standard library outside the listing home."""
    if rel.startswith(DIR_LISTING_HOME):
        return None
    bare = re.sub(r'"(?:\\.|[^"\\])*"', '""', code)  # names in texts are no calls
    found = DIR_ITERATOR.search(bare)
    if found:
        return found.group(0)
    if rel != READDIR_KEPT and READDIR.search(bare):
        return "readdir"
    ns = "|".join(namespaces)
    walk = re.search(rf"\b(?:{ns})\s*::\s*({FS_WALKING_CALLS})\s*\(", bare) or \
        re.search(rf"\busing\s+(?:::\s*)?(?:std\s*::\s*)?(?:{ns})\s*::\s*({FS_WALKING_CALLS})\b", bare)
    if not walk and using_namespace:
        walk = re.search(rf"(?<![\w:.>])({FS_WALKING_CALLS})\s*\(", bare)
    return f"std::filesystem::{walk.group(1)}" if walk else None


def params_level(path):
    """The level inside src/params of a path relative to src/ under params/."""
    # A folder's name, or a root file's own name; other root files sit on top.
    return PARAMS_LEVEL_OF.get(path.split("/")[1], PARAMS_LEVEL_OF[""])


def core_level(path):
    """The level inside src/core of a path relative to src/ under core/."""
    # A folder's name; the root files (and a folder not listed) sit together.
    return CORE_LEVEL_OF.get(path.split("/")[1], CORE_LEVEL_OF[""])


def allowed(source_module, target_module, source_path="", target_path=""):
    if source_module == target_module:
        if source_module == "core" and source_path and target_path:
            return core_level(target_path) <= core_level(source_path)
        if source_module == "model" and source_path and target_path:
            return model_level(target_path) <= model_level(source_path)
        if source_module == "params" and source_path and target_path:
            return params_level(target_path) <= params_level(source_path)
        return True
    return LAYER_OF[target_module] < LAYER_OF[source_module]


# --- Process-wide state, by kind -------------------------------------------
# What the process has one of is built by app and handed down. Four rules
# say so by kind, each deriving its names from the tree, so that a second
# name for the same thing is refused too:
#  - the process model's getters: below app no call of a function declared
#    in a file that declares one (a free function taking nothing and
#    answering the run-time state or the board tree, or an extern variable of
#    either type: model/DeviceModel.h today), and no use of such a variable;
#  - the FPGA driver's statics: below app no `CFpgaParamLink::name(` for a
#    static member function its class declares;
#  - mutable state: no namespace-scope, class-static or function-static
#    variable that can change (atomics and thread_locals included; const and
#    constexpr objects are not state, a pointer that is not itself const is)
#    in src/ outside the allow-list scripts/process_state_allowlist.txt,
#    each entry with its reason; an entry that matches nothing is refused;
#  - the headers that pull the whole run-time state (the ones defining the
#    run-time state or an output group, and every header that includes one):
#    a file that includes one must name something it declares.
#  - below app, an instance accessor of a component: a free function that
#    takes nothing and hands out (by pointer or non-const reference) a
#    function-static object of a class of the tree named as a component
#    (`C` and a capital: records are `S`, interfaces `I`), other than the
#    honest kinds of one-per-process object (HONEST_ACCESSOR_TYPES: an
#    interface's unwired default, a call site's log budget, a lock, a
#    registry filled before the loop runs) and the accessors the
#    allow-list names (`accessor FILE FUNCTION -- REASON`: permanent for a
#    stand-in of something the device has one of per process, temporary for
#    work under way). A component is a member of its owner, built by app and
#    handed in.
#  - anywhere in src/ (app too, and whatever the allow-list says), a
#    function-static whose initialiser names a parameter of its function or
#    `this`: it keeps the first caller's object for every later caller (a
#    lane capturing the first services object that asks, say), so a second
#    owner would reach the first one's, or one already gone. What a caller
#    hands is a member of its owner.
#  - below app, a slot by its shape (see "Slots" below): a process-wide,
#    swappable pointer to an interface, its installer, a class built for
#    one; only a `slot FILE NAME -- REASON` entry lets one through.
# The allow-list's temporary section also lets through, by file and name,
# the getter calls, driver statics and component accessors that other work
# is removing.
MODEL_TYPES = ("CDeviceSimulatorHelper", "CDeviceSimulator")
DRIVER_CLASS = "CFpgaParamLink"
STATE_CLASSES = ("CDeviceSimulatorHelper", "COutputGroup")
# The folders whose code reads the run-time state only through the narrow
# views it is handed (the FPGA driver and its rows: model/state/FpgaModelView.h;
# the upgrade code: UpgradeModelView.h; the media jobs: MediaModelView.h; the
# host protocol: ProtocolModelView.h; the device jobs: JobsModelView.h; the
# commands: CommandsModelView.h, through their context; params' stores,
# loads and writers: the part they read):
# none of their files names the state's class, under its name or an alias
# the tree declares, nor includes a header that reaches its definition.
# In params only the code that replaces, saves or reacts across the whole
# state holds it (PARAMS_WHOLE_STATE_FILES, without the extension): the
# load and save of everything, the groups' files (they link group copies to
# the state), the backup job, the board reports' reactions and the services.
WHOLE_STATE_CLASS = STATE_CLASSES[0]
WHOLE_STATE_FREE_DIRS = ("fpga/", "upgrade/", "media/", "protocol/", "jobs/", "commands/", "params/")
PARAMS_WHOLE_STATE_FILES = {
    "params/ParamsServices",
    "params/backup/BackUpEnv", "params/backup/BackUpJob",
    "params/fpga_reports/FpgaStatusFrame",
    "params/fpga_reports/BoardPlugReactions",
    "params/load/LoadParam", "params/load/LoadOutputGroupParam", "params/load/BackupImport",
    "params/load/ParamInitWorker",
    "params/mapping/StoreOutputGroupParam",
    "params/save/BaseSaveParam", "params/save/SaveParamWriters", "params/save/StoreOutputGroupFiles",
    "params/save/SaveProcessorParamThread",
}


def whole_state_free(rel):
    """Whether a file must read views of the model, never the whole state."""
    if rel.startswith("params/"):
        return os.path.splitext(rel)[0] not in PARAMS_WHOLE_STATE_FILES
    return rel.startswith(WHOLE_STATE_FREE_DIRS)
ALLOWLIST_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "process_state_allowlist.txt")
ALLOWLIST_KINDS = ("state", "model-getter", "driver-static", "accessor", "slot")
# The honest kinds of process-wide state: a `state` entry names one as
# `state/KIND`. Where the declaration shows the kind the check holds the two
# together (state_kind_problems): a thread_local is per-thread and nothing else
# is, a lock is a guard and nothing else is, an interface's unwired default
# (a function-static of an `unwired…` function) is unwired and nothing else
# is, a counter is an atomic.
STATE_KINDS = {
    "per-thread": "a thread's own context (a thread_local): one per thread, reached by no signature",
    "signal": "what a signal or crash handler reads or writes: it can be handed nothing",
    "rule": "the lock and loop-door rules' own records, asked at every blocking call",
    "log": "the log's own state: its writers, its budgets, lines written once",
    "library": "a library's constraint: it keeps one per process, or asks for one",
    "counter": "a count over the process that a report or a bound reads",
    "registry": "a registry filled before the loop runs",
    "unwired": "an interface's unwired default, or its log of calls that reached no owner",
    "guard": "the lock of another entry",
    "once": "made once and unchanged after: a loaded typeface, a start-up choice, a name counter",
    "root": "the composition root, or the blank state a wiring fault gets",
    "test-seam": "a hook or failure tests arm; idle in the service",
    "stop": "the service's stop, asked by every long wait",
}
# A test seam held process-wide belongs to a primitive's one home (a file
# step, a decode, a thread start, a wait's pace): a component's seam comes
# with what it is handed (its links, a setter), so a test builds its own.
TEST_SEAM_HOMES = ("platform/", "util/", "core/threads/")
_LOCK_TYPE = re.compile(r"\b(?:Mutex|SharedMutex|mutex|shared_mutex|recursive_mutex)\s*$")


def state_kind_problems(kind, specs, key, rel=""):
    """What the declaration (its specifiers `specs`, its key, its file) says
    against the kind its entry gives it: empty when the two agree."""
    owner = key.split("::")[0] if "::" in key else ""
    bare = re.sub(r"\b(?:static|inline|thread_local)\b", " ", specs).strip()
    facts = [
        ("per-thread", bool(re.search(r"\bthread_local\b", specs)), "a thread_local"),
        ("guard", bool(_LOCK_TYPE.search(bare)), "a lock"),
        ("unwired", owner.startswith("unwired"), "a function-static of an unwired… function"),
    ]
    problems = []
    for wanted, holds, what in facts:
        if holds and kind != wanted:
            problems.append(f"it is {what}: its kind is {wanted}")
        elif kind == wanted and not holds:
            problems.append(f"a {wanted} entry names {what}, and this is none")
    if kind == "counter" and not re.search(r"\batomic\b", specs):
        problems.append("a counter entry names an atomic, and this is none")
    if kind == "test-seam" and not rel.startswith(TEST_SEAM_HOMES):
        problems.append(f"a test seam is held process-wide only in a primitive's home ({', '.join(TEST_SEAM_HOMES)}):"
                        " hand a component's seam in with its links or a setter")
    return problems
COMPONENT_TYPE = re.compile(r"^(?![SI][A-Z]|_st)[A-Z]\w*$")
# One per process by what they are, never a component's state: the default
# an interface answers with while nothing is wired (counting its calls), the
# budget of one log call site, a lock or wake-up that guards process-wide
# state, and a registry filled before the loop runs.
HONEST_ACCESSOR_TYPES = re.compile(r"^(?:CUnwired\w*|CLogBudget|Mutex|Condition|\w*Lock|\w*Registry)$")


def strip_code(text):
    """The text with comments and string and character literals blanked
    (line breaks kept) and preprocessor lines emptied; #define bodies are
    returned apart, each as (first line, macro name, body)."""
    code, defines = _strip_code_once(text)
    return code, list(defines)


@functools.lru_cache(maxsize=4096)
def _strip_code_once(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            # a comment's own line break would end a continued #define line
            out.append(" " * (j - i))
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
            continue
        if text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                end = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + "".join(ch if ch == "\n" else " " for ch in text[i + 2:end]))
                i = end
                continue
        if c == '"' or (c == "'" and not (i > 0 and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + (c if j - i >= 2 else ""))
            i = j
            continue
        out.append(c)
        i += 1
    lines = "".join(out).split("\n")
    defines = []
    k = 0
    while k < len(lines):
        if lines[k].lstrip().startswith("#"):
            first, body = k + 1, []
            is_define = re.match(r"\s*#\s*define\s+(\w+)(?:\([^)]*\))?", lines[k])
            while True:
                cont = lines[k].rstrip().endswith("\\")
                body.append(lines[k].rstrip().rstrip("\\"))
                lines[k] = ""
                if not cont or k + 1 >= len(lines):
                    break
                k += 1
            if is_define:
                text_body = "\n".join(body)[is_define.end():]
                defines.append((first, is_define.group(1), text_body))
        k += 1
    return "\n".join(lines), tuple(defines)


_BLOCK_END = re.compile(r"(?:\)|\b(?:const|override|final|noexcept|mutable|try|else|do)|->\s*[\w:<>,\s*&]+)\s*$")


def _scope_kind(stmt):
    """What a brace opens, from the statement before it: a namespace, a
    class, an enum, a function or control block, or an initializer."""
    s = re.sub(r"^template\s*<.*?>\s*", "", " ".join(stmt.split()))
    s = re.sub(r"^\[\[.*?\]\]\s*", "", s)
    if re.match(r"^(?:inline\s+)?namespace\b", s) or re.match(r'^extern\s*"', s):
        return "namespace"
    if re.match(r"^(?:typedef\s+)?enum\b", s):
        return "enum"
    if re.match(r"^(?:typedef\s+)?(?:class|struct|union)\b", s) and "(" not in s and "=" not in s:
        return "class"
    flat = s
    while re.search(r"\([^()]*\)", flat):
        flat = re.sub(r"\([^()]*\)", "", flat)
    if re.search(r"(?<![=!<>])=(?!=)", flat) and not _BLOCK_END.search(s.split("=")[0]):
        return "init"  # an initializer, a lambda in one too
    if s == "" or _BLOCK_END.search(s) or re.search(r"\[[^\[\]]*\]\s*$", s) and not re.search(r"[\w\]]\s*\[[^\[\]]*\]\s*$", s):
        return "block"
    return "init"


_STATEMENTS = {}
_ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:(?!:)\s*)+")


def code_statements(code):
    """The statements of a file's code, kept for the run (see _statements)."""
    if code not in _STATEMENTS:
        _STATEMENTS[code] = _statements(code)
    return _STATEMENTS[code]


def _statements(code):
    """(scope, statement, first line, enclosing function) for every statement
    of the code, where scope is the kind of the innermost brace around it
    ("namespace", "class", "block"); a function defined at namespace scope
    comes as ("define", its head, line, head), one defined in a class body as
    ("member", ...), a class or enum
    as ("type", its head, ...), an enum's body as ("enumerators", ...)."""
    stack = [["namespace", [], None, ""]]
    found = []
    line = 1
    for ch in code:
        top = stack[-1]
        if ch == "\n":
            line += 1
        if ch == "{":
            stmt = _ACCESS.sub("", "".join(top[1]))
            if top[0] in ("init", "enum"):
                kind = "block" if re.search(r"(?:\)|\]|\bmutable)\s*$", stmt) else "init"
            else:
                kind = _scope_kind(stmt)
            if kind == "init":
                top[1].append("{")
                stack.append(["init", [], line, top[3]])
                continue
            func = top[3]
            if kind == "block" and top[0] in ("namespace", "class"):
                func = " ".join(stmt.split())
                found.append(("define" if top[0] == "namespace" else "member", func, top[2] or line, func))
            if kind in ("class", "enum"):
                found.append(("type", " ".join(stmt.split()), top[2] or line, func))
            stack.append([kind, [], line, func])
            top[1].clear()
            top[2] = None
            continue
        if ch == "}":
            if len(stack) > 1:
                closed = stack.pop()
                if closed[0] == "init":
                    stack[-1][1].append("}")
                elif closed[0] == "enum":
                    found.append(("enumerators", "".join(closed[1]), closed[2], closed[3]))
            continue
        if ch == ";" and top[0] not in ("init", "enum"):
            stmt = _ACCESS.sub("", " ".join("".join(top[1]).split()))
            if stmt:
                found.append((top[0], stmt, top[2] or line, top[3]))
            top[1].clear()
            top[2] = None
            continue
        if top[2] is None and not ch.isspace():
            top[2] = line
        top[1].append(ch)
    return found


_NOT_A_DECLARATION = re.compile(
    r"^(?:using|typedef|friend|static_assert|namespace|template|return|co_return|throw|goto|break|continue|case|"
    r"default|public|private|protected|delete|if|for|while|switch|do|else|enum|class|struct|union)\b")


def split_declaration(stmt):
    """("function", name, return type, parameters) or ("variable", name,
    specifiers, initializer) for a declaration statement, else None."""
    s = re.sub(r"\[\[.*?\]\]|\b__attribute__\s*\(\(.*?\)\)|\balignas\s*\([^)]*\)", " ", stmt).strip()
    if _NOT_A_DECLARATION.match(s):
        return None
    depth, cut = 0, len(s)
    for idx, ch in enumerate(s):
        if ch in "(<[":
            depth += 1
        elif ch in ")>]":
            depth -= 1
        elif ch in "={" and depth <= 0:
            cut = idx
            break
    head, init = s[:cut].strip(), s[cut:]
    if re.search(r"=\s*(?:default|delete)\s*$", s) or "~" in head or re.search(r"\boperator\b", head):
        return None
    m = re.match(r"^(.*?)([\w:]+)\s*\((.*)\)\s*((?:const|noexcept|override|final|&|&&|->.*|\s)*)$", head)
    if m and (not init or re.fullmatch(r"=\s*0", init.strip())):
        ret, name, params = m.group(1).strip(), m.group(2), m.group(3).strip()
        if not ret:
            return None  # a call, or a macro's use
        if params in ("", "void") or re.search(r"[\w>&*]\s*[&*\s]\s*\w+\s*(?:\[[^\]]*\])?\s*(?:,|$|=)", params) \
                or (re.match(r"^(?:const\s+)?[\w:<>]+\s*[&*]*$", params) and not re.search(r"\d|\"", params)):
            return ("function", name, ret, params)
    m = re.match(r"^(.*?)([\w:]+)\s*(?:\[[^\]]*\])*\s*(?:\(.*\))?$", head)
    if not m or not m.group(1).strip() or not re.search(r"\w", m.group(1)):
        return None
    return ("variable", m.group(2), m.group(1).strip(), init)


def can_change(spec):
    """Whether a variable with these specifiers holds state: it is not
    const or constexpr at the top, or it points or refers to something that
    is not const (a `T* const`, a const shared_ptr<T> or a `T&` reaches
    state all the same; only `const T* const` and the like do not)."""
    top, depth = [], 0
    for t in re.findall(r"\w+|[*&<>]", spec):
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0:
            top.append(t)
    if "constexpr" in top:
        return False
    smart = re.search(r"\b(?:shared_ptr|unique_ptr|weak_ptr)\s*<\s*(const\b)?", spec)
    if smart and not smart.group(1):
        return True
    if "*" in top or "&" in top:
        last = max(len(top) - 1 - top[::-1].index(t) for t in ("*", "&") if t in top)
        pointee_const = "const" in top[:last]
        if "&" in top[last:last + 1]:
            return not pointee_const
        return not (pointee_const and "const" in top[last + 1:])
    return "const" not in top


def mutable_state(code, defines):
    """(kind, key, line, specifiers) for every variable of the file's code
    that holds state: kind "namespace-scope" (class statics too; key: the
    name) or "function-static" (key: function::name; a macro's own:
    MACRO::name); the specifiers with `static` and `thread_local` kept."""
    found = []
    for scope, stmt, line, func in code_statements(code):
        if scope == "namespace":
            decl = split_declaration(stmt)
            if decl and decl[0] == "variable" and not re.search(r"\bextern\b", decl[2]) and can_change(decl[2]):
                found.append(("namespace-scope", decl[1], line, decl[2]))
        elif scope == "class" and re.match(r"^(?:inline\s+static|static\s+inline|(?:static\s+)?thread_local)\b", stmt):
            decl = split_declaration(stmt)
            if decl and decl[0] == "variable" and can_change(decl[2]):
                found.append(("namespace-scope", decl[1], line, decl[2]))
        elif scope == "block" and re.match(r"^(?:static|thread_local)\b", stmt) \
                and not re.match(r"^static_(?:assert|cast)\b", stmt):
            decl = split_declaration(stmt)
            if decl and decl[0] == "variable" and can_change(decl[2]):
                owner = re.sub(r"\(.*", "", func).split()[-1].split("::")[-1] if func.strip() else "?"
                found.append(("function-static", f"{owner}::{decl[1]}", line, decl[2]))
    for first, macro, body in defines:
        for m in re.finditer(r"\bstatic\s+(?!_assert|_cast|constexpr|const\b)([^;={]*?)(\w+)\s*[;={(]", body):
            if can_change(m.group(1)):
                found.append(("function-static", f"{macro}::{m.group(2)}", first, "static " + m.group(1)))
    return found


def read_allowlist(text, where="process_state_allowlist.txt"):
    """Entries (kind, file, name, temporary, line) and the problems of the
    list itself: a line that is not `KIND FILE NAME -- REASON`, a kind it
    does not know, a getter or driver entry outside the temporary section."""
    entries, problems, temporary = [], [], False
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line in ("[permanent]", "[temporary]"):
            temporary = line == "[temporary]"
            continue
        m = re.match(r"^(\S+)\s+(\S+)\s+(\S+)\s+--\s+(\S.*)$", line)
        kind, _, state_kind = (m.group(1) if m else "").partition("/")
        if not m or kind not in ALLOWLIST_KINDS or (kind == "state") != bool(state_kind) \
                or (state_kind and state_kind not in STATE_KINDS):
            problems.append(f"{where}:{number}: not `KIND FILE NAME -- REASON` with a kind of"
                            f" {', '.join(k if k != 'state' else 'state/' + '|'.join(STATE_KINDS) for k in ALLOWLIST_KINDS)}:"
                            f" {line}")
            continue
        if kind not in ("state", "accessor", "slot") and not temporary:
            problems.append(f"{where}:{number}: a {kind} entry belongs in the temporary section")
        entries.append((kind, m.group(2), m.group(3), temporary, number, state_kind))
    return entries, problems


def _source_files(src_dir):
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                full = os.path.join(root, name)
                yield os.path.relpath(full, src_dir).replace(os.sep, "/"), full


def _stem(rel):
    return rel.rsplit(".", 1)[0]


def model_getter_names(parsed):
    """The names no file below app may call or use, and the files that
    declare them (their home, with the .cpp beside a header)."""
    returns_model = re.compile(r"\b(?:" + "|".join(MODEL_TYPES) + r")\s*[*&]")
    model_type = re.compile(r"\b(?:" + "|".join(MODEL_TYPES) + r")\b")
    getter_files, names = set(), {}
    for rel, (code, _) in parsed.items():
        for scope, stmt, _, _ in code_statements(code):
            if scope not in ("namespace", "define"):
                continue
            decl = split_declaration(stmt.rstrip("{ "))
            if not decl or "::" in decl[1]:
                continue
            if decl[0] == "function" and decl[3] in ("", "void") and returns_model.search(decl[2]) \
                    and rel.endswith((".h", ".hpp")):
                getter_files.add(rel)
            elif decl[0] == "variable" and re.search(r"\bextern\b", decl[2]) and model_type.search(decl[2]):
                getter_files.add(rel)
    for rel in getter_files:
        for scope, stmt, _, _ in code_statements(parsed[rel][0]):
            if scope not in ("namespace", "define"):
                continue
            decl = split_declaration(stmt.rstrip("{ "))
            if decl and "::" not in decl[1] and (decl[0] == "function" or re.search(r"\bextern\b", decl[2])):
                names.setdefault(decl[1], (decl[0], rel))
    homes = {_stem(rel) for rel in getter_files}
    return names, homes


_TYPE_PREFIX = re.compile(r"[\w>]\s*[*&]*\s*$")
_NOT_A_TYPE = {"return", "co_return", "throw", "else", "do", "case", "new", "delete", "sizeof", "and", "or", "not"}


def _is_call(line, start):
    """Whether a name at `start` on a line is used rather than declared
    (a declaration has a type just before it)."""
    before = line[:start].rstrip()
    if not _TYPE_PREFIX.search(before):
        return True
    last = re.findall(r"\w+", before)
    return bool(last) and last[-1] in _NOT_A_TYPE


def driver_statics(parsed):
    """The FPGA driver's static member functions, from its class, and its files."""
    statics, homes = set(), set()
    for rel, (code, _) in parsed.items():
        m = re.search(r"\bclass\s+" + DRIVER_CLASS + r"\b[^;{]*\{", code)
        if not m:
            continue
        homes.add(_stem(rel))
        depth, i = 1, m.end()
        while i < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[i], 0)
            i += 1
        body = code[m.end():i]
        statics.update(re.findall(r"\bstatic\s+(?!constexpr|const\b)[^;{}=]*?\b(\w+)\s*\(", body))
    return statics, homes


def declared_names(code):
    """Every name a file declares: types, functions and members, variables,
    aliases and enumerators."""
    names = set()
    for scope, stmt, _, _ in code_statements(code):
        if scope == "type":
            m = re.search(r"\b(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)", stmt)
            if m:
                names.add(m.group(1))
        elif scope == "enumerators":
            names.update(re.findall(r"(?:^|,)\s*(\w+)", stmt))
        elif scope in ("namespace", "define", "class", "member"):
            m = re.match(r"^using\s+(\w+)\s*=", stmt) or re.match(r"^typedef\b.*?\b(\w+)\s*$", stmt) \
                or re.match(r"^(?:class|struct|union)\s+(\w+)$", stmt)
            if m:
                names.add(m.group(1))
                continue
            decl = split_declaration(stmt.rstrip("{ "))
            if decl:
                names.add(decl[1].split("::")[-1])
    return names


def include_map(parsed, src_dir):
    """Each file's includes of files of the tree: {rel: [(target, line)]}."""
    includes = {}
    for rel in parsed:
        found = []
        with open(os.path.join(src_dir, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in parsed:
                    found.append((m.group(1), number))
        includes[rel] = found
    return includes


def headers_reaching(parsed, includes, classes):
    """The headers that define one of the classes or include, at any depth,
    a header that does."""
    roots = {rel for rel, (code, _) in parsed.items() if rel.endswith((".h", ".hpp")) and re.search(
        r"\bclass\s+(?:" + "|".join(classes) + r")\b[^;{]*\{", code)}
    closure = {}

    def reaches(rel):
        if rel in closure:
            return closure[rel]
        closure[rel] = False
        result = rel in roots or any(reaches(t) for t, _ in includes.get(rel, []))
        closure[rel] = result
        return result

    return {rel for rel in parsed if rel.endswith((".h", ".hpp")) and reaches(rel)}


def whole_state_names(parsed):
    """The run-time state's class and every alias the tree declares for it
    (an alias of an alias too)."""
    names = {WHOLE_STATE_CLASS}
    aliases = []
    for code, _ in parsed.values():
        aliases += re.findall(r"\busing\s+(\w+)\s*=\s*(?:const\s+)?(?:::\s*)?(\w+)\s*;", code)
        aliases += [(new, old) for old, new in
                    re.findall(r"\btypedef\s+(?:const\s+)?(?:class\s+)?(?:::\s*)?(\w+)\s+(\w+)\s*;", code)]
    grew = True
    while grew:
        grew = False
        for new, old in aliases:
            if old in names and new not in names:
                names.add(new)
                grew = True
    return names


def whole_state_problems(parsed, includes):
    """Files of the folders that read views of the model (WHOLE_STATE_FREE_DIRS)
    that name the whole run-time state or include a header reaching it."""
    names = whole_state_names(parsed)
    named = re.compile(r"\b(" + "|".join(map(re.escape, sorted(names))) + r")\b")
    heavy = headers_reaching(parsed, includes, (WHOLE_STATE_CLASS,))
    why = ("(read the narrow view of the model it is handed, e.g. model/state/FpgaModelView.h,"
           " CommandsModelView.h, or the part a store reads)")
    problems = []
    for rel, (code, _) in parsed.items():
        if not whole_state_free(rel):
            continue
        for target, number in includes.get(rel, []):
            if target in heavy:
                problems.append(f"{rel}:{number}: {module_of(rel)} may not include \"{target}\", which reaches"
                                f" the whole run-time state {why}")
        for number, line in enumerate(code.split("\n"), 1):
            m = named.search(line)
            if m:
                problems.append(f"{rel}:{number}: {module_of(rel)} may not name {m.group(1)}, the whole"
                                f" run-time state {why}")
    return problems


def state_header_problems(parsed, includes):
    """Files that include a header pulling the whole run-time state and name
    nothing it (or a model header it includes) declares."""
    heavy = headers_reaching(parsed, includes, STATE_CLASSES)
    names_of = {}

    def names(header):
        if header not in names_of:
            code = parsed[header][0]
            own = set(declared_names(code))
            # A class's public bases are part of what it declares: a file
            # that calls a base's member through the class needs the class.
            bases = set()
            for m in re.finditer(r"\b(?:class|struct)\s+\w+\s*(?:final\s*)?:([^{;]*)\{", code):
                bases.update(re.findall(r"\bpublic\s+(?:virtual\s+)?([\w:]+)", m.group(1)))
            for t, _ in includes.get(header, []):
                if any(re.search(r"\b(?:class|struct)\s+" + re.escape(b.split("::")[-1]) + r"\b[^;]*\{",
                                 parsed[t][0]) for b in bases):
                    own |= declared_names(parsed[t][0])
            names_of[header] = own
        return names_of[header]

    problems = []
    for rel, found in includes.items():
        used = None
        for target, number in found:
            if target not in heavy or _stem(target) == _stem(rel):
                continue
            if used is None:
                used = set(re.findall(r"\b[A-Za-z_]\w*\b", parsed[rel][0]))
            if not used & names(target):
                problems.append(f"{rel}:{number}: includes \"{target}\", which pulls the whole run-time state,"
                                " and names nothing it declares (include what the file uses)")
    return problems


# The interfaces whose implementation is handed to the objects that use it
# (a constructor argument, the links or the context app fills): none has a
# slot. By kind: a function below app that takes nothing and returns one of
# these interfaces would read a slot, under whatever name; one declared or
# defined there, the interface's own files included, is refused, so no slot
# comes back under any name. (What holds a slot, under any name and for any
# interface, the slot rule below refuses by its shape.)
HANDED_SLOTS = {
    # The params', the core's and the protocol's services: app's context
    # hands them to what it builds, the loop, the links and the frames.
    "IParamsServices": None,
    "ICoreServices": None,
    "IProtocolServices": None,
    # Handed to each command object the router's parsers make.
    "ICommandContext": None,
    # The router's send side: the links, the upload thread, the FPGA driver
    # and senders, each frame object for its answers, the media jobs and the
    # upgraders are handed it.
    "IFrameOutput": None,
    # The router's receive side: the loop is handed it as it runs, and
    # hands it to each link it opens.
    "IFrameInput": None,
    # The uploads, the saves and the start-up steps: app hands its services
    # to the sibling links, which hand them to every job, worker, thread and
    # load they build.
    "IUploadRequests": None,
    "ISaveRequests": None,
    "IParamInitServices": None,
    # The model's services (where its effects are carried out), the network
    # set-up's and the process-information jobs': handed the same way, to
    # the links, the loads, the report frames, the command context and the
    # set-up.
    "IModelServices": None,
    "INetworkServices": None,
    "IProcessJobServices": None,
}


def handed_slot_declarations(parsed):
    """(name, interface, file, line) of every function a file declares or
    defines at namespace scope that takes nothing and returns a handed
    interface."""
    returns = re.compile(r"(?<![\w:])(?:\w+::)?(" + "|".join(HANDED_SLOTS) + r")\s*[*&]")
    found = []
    for rel, (code, _) in parsed.items():
        for scope, stmt, line, _ in code_statements(code):
            if scope not in ("namespace", "define"):
                continue
            decl = split_declaration(stmt.rstrip("{ "))
            if not decl or decl[0] != "function" or "::" in decl[1] or decl[3] not in ("", "void"):
                continue
            m = returns.search(decl[2])
            if m:
                found.append((decl[1], m.group(1), rel, line))
    return found


def handed_slot_problems(parsed):
    """An accessor below app of a handed interface, which has no slot."""
    return [f"{rel}:{line}: declares {name}(), a slot of {interface}: it has none, it is handed"
            " to what uses it (by its owner, from app down)"
            for name, interface, rel, line in handed_slot_declarations(parsed) if module_of(rel) != "app"]


# Slots, by kind. Below app nothing holds a process-wide pointer to an
# interface (a class named I and a capital) that can be swapped, under any
# name: what a module needs from another is handed to it, from app down.
# Refused:
#  - a namespace-scope, class-static or function-static variable (a
#    thread_local too) whose type holds such a pointer that is not const
#    itself: a raw pointer, an std::atomic of one, a smart pointer (its
#    initialiser is read too, so `auto` hides nothing);
#  - an installer: a free function, or a static member function defined in
#    its class body, taking a pointer to an interface and returning a
#    pointer to the same one (the previous implementation);
#  - a class (template) shaped like a slot: an std::atomic pointer member to
#    an interface or to a template parameter, and a member function taking
#    such a pointer and returning one (the swap), or a class named as a slot
#    (...Slot, ...ScopedService) other than a record.
# An object's own member that it is handed (the housekeeping timer's
# services) is no slot: it swaps nothing. The allow-list's `slot FILE NAME`
# entries let one through, each with its reason.
INTERFACE_NAME = r"(?:\w+\s*::\s*)*I[A-Z]\w*"
_HELD_INTERFACE = re.compile(
    r"\batomic\s*<\s*(?:const\s+)?" + INTERFACE_NAME + r"\s*\*\s*>"
    r"|\b(?:shared_ptr|unique_ptr|weak_ptr)\s*<\s*(?:const\s+)?" + INTERFACE_NAME + r"\s*>")
_RAW_INTERFACE_POINTER = re.compile(
    r"^(?:(?:static|inline|thread_local|constinit|volatile)\s+)*(?:const\s+)?" + INTERFACE_NAME + r"\s*\*$")
_INSTALLER_RETURN = re.compile(r"^(?:(?:static|inline)\s+)*(" + INTERFACE_NAME + r")\s*\*$")
_INSTALLER_PARAMETER = re.compile(r"^(?:const\s+)?(" + INTERFACE_NAME + r")\s*\*\s*\w*$")
SLOT_CLASS_NAME = re.compile(r"^(?![SI][A-Z])\w*(?:Slot|ScopedService)$")
_CLASS_HEAD = re.compile(r"(?:\btemplate\s*<(?P<params>[^{};]*?)>\s*)?\b(?:class|struct)\s+(?P<name>\w+)"
                         r"(?:\s+final)?\s*(?::[^{};()]*)?\{")


def _plain_interface(name):
    return re.sub(r"\s+", "", name).split("::")[-1]


def slot_variables(code):
    """(key, line) of every variable of the code that holds a swappable,
    process-wide pointer to an interface (key: the name, or function::name
    for a function-static)."""
    found = []
    for scope, stmt, line, func in code_statements(code):
        if scope == "namespace":
            ok = not re.search(r"\bextern\b", stmt)
        elif scope == "class":
            ok = re.match(r"^(?:inline\s+static|static\s+inline|(?:static\s+)?thread_local)\b", stmt) is not None
        elif scope == "block":
            ok = re.match(r"^(?:static|thread_local)\b", stmt) is not None and \
                not re.match(r"^static_(?:assert|cast)\b", stmt)
        else:
            ok = False
        if not ok:
            continue
        decl = split_declaration(stmt)
        if not decl or decl[0] != "variable":
            continue
        spec, init = decl[2], decl[3]
        if re.match(r"^(?:(?:static|inline|thread_local|constinit)\s+)*const\b", spec):
            continue  # the holder itself is const: nothing swaps it
        if _HELD_INTERFACE.search(spec) or _HELD_INTERFACE.search(init) or _RAW_INTERFACE_POINTER.match(spec):
            if scope == "block":
                owner = re.sub(r"\(.*", "", func).split()[-1].split("::")[-1] if func.strip() else "?"
                found.append((f"{owner}::{decl[1]}", line))
            else:
                found.append((decl[1], line))
    return found


def slot_installers(code):
    """(name, line) of every free function, and static member function
    defined in its class body, that takes a pointer to an interface and
    returns a pointer to the same one."""
    candidates = [(head, first) for head, first, _ in function_bodies(code) if not member_of(head)]
    for _, head, first, _ in class_member_bodies(code):
        plain = re.sub(r"^template\s*<.*?>\s*", "", head)
        if re.match(r"^static\b", plain):
            candidates.append((re.sub(r"^static\s+", "", plain), first))
    found = []
    for head, first in candidates:
        decl = split_declaration(head)
        if not decl or decl[0] != "function":
            continue
        returned = _INSTALLER_RETURN.match(decl[2])
        taken = _INSTALLER_PARAMETER.match(decl[3])
        if returned and taken and _plain_interface(returned.group(1)) == _plain_interface(taken.group(1)):
            found.append((_defined_name(head), first))
    return found


def slot_classes(code):
    """(name, line, why) of every class of the code named or shaped like a slot."""
    found = []
    for m in _CLASS_HEAD.finditer(code):
        name = m.group("name")
        line = code[:m.start("name")].count("\n") + 1
        if SLOT_CLASS_NAME.match(name):
            found.append((name, line, "named as one"))
            continue
        depth, i = 1, m.end()
        while i < len(code) and depth:
            depth += {"{": 1, "}": -1}.get(code[i], 0)
            i += 1
        body = code[m.end():i - 1]
        held = [INTERFACE_NAME]
        if m.group("params"):
            held += re.findall(r"\b(?:typename|class)\s+(\w+)", m.group("params"))
        pointee = "(?:" + "|".join(held) + ")"
        if not re.search(r"\batomic\s*<\s*" + pointee + r"\s*\*\s*>\s*\w+", body):
            continue
        if re.search(r"(?<![\w:])(" + pointee + r")\s*\*\s*\w+\s*\(\s*(?:const\s+)?\1\s*\*\s*\w*\s*\)", body):
            found.append((name, line, "an atomic pointer it swaps"))
    return found


def defined_classes(parsed):
    """The names of the classes and structs the tree defines."""
    names = set()
    for code, _ in parsed.values():
        for scope, stmt, _, _ in code_statements(code):
            if scope == "type":
                m = re.match(r"^(?:template\s*<.*?>\s*)?(?:typedef\s+)?(?:class|struct)\s+(?:\[\[.*?\]\]\s*)?(\w+)",
                             stmt)
                if m:
                    names.add(m.group(1))
    return names


_STATIC_OBJECT = re.compile(r"\bstatic\s+(?!_assert|_cast|constexpr\b|const\b)([^;={(]*?)\b(\w+)\s*([;={(][^;]*)")


def component_accessors(code, classes):
    """(function, component type, line) for every free function of the code,
    and every static member function defined in its class body (the same
    door under a class's name), that takes nothing and hands out a
    function-static component it holds."""
    found = []
    candidates = [(head, first, body) for head, first, body in function_bodies(code) if not member_of(head)]
    for _, head, first, body in class_member_bodies(code):
        plain = re.sub(r"^template\s*<.*?>\s*", "", head)
        if re.match(r"^static\b", plain):
            candidates.append((re.sub(r"^static\s+", "", plain), first, body))
    for head, first, body in candidates:
        decl = split_declaration(head)
        if not decl or decl[0] != "function" or decl[3] not in ("", "void"):
            continue
        ret = decl[2]
        if not re.search(r"[*&]\s*$", ret) or not can_change(ret):
            continue
        for m in _STATIC_OBJECT.finditer(body):
            spec, name, init = m.group(1), m.group(2), m.group(3)
            if not re.search(r"\breturn\s*[&*]?\s*" + re.escape(name) + r"\s*;", body):
                continue
            made = re.findall(r"\bnew\s+([\w:]+)|make_(?:unique|shared)\s*<\s*([\w:]+)", init)
            top = spec
            while re.search(r"<[^<>]*>", top):  # the object's own type, not its template's arguments
                top = re.sub(r"<[^<>]*>", "", top)
            named = re.findall(r"[\w:]+", top) + [a or b for a, b in made]
            for word in named:
                plain = word.split("::")[-1]
                if plain in classes and COMPONENT_TYPE.match(plain) and not HONEST_ACCESSOR_TYPES.match(plain):
                    found.append((_defined_name(head), plain, first))
                    break
    return found


_PARAM_NOT_A_NAME = {"int", "char", "long", "short", "unsigned", "signed", "bool", "float", "double", "void",
                     "const", "volatile", "auto", "size_t"}


def _first_outside_angles(text, chars):
    """The index of the first of `chars` in the text outside template
    arguments, or None."""
    depth = 0
    for idx, ch in enumerate(text):
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch in chars and depth <= 0:
            return idx
    return None


def parameter_names(head):
    """The names of the parameters of a function's definition head (the
    first parenthesised list outside template arguments); unnamed ones are
    left out."""
    start = _first_outside_angles(head, "(")
    if start is None:
        return []
    depth, end = 0, len(head)
    for idx in range(start, len(head)):
        if head[idx] == "(":
            depth += 1
        elif head[idx] == ")":
            depth -= 1
            if depth == 0:
                end = idx
                break
    parts, depth, current = [], 0, []
    for ch in head[start + 1:end]:
        if ch in "<([{":
            depth += 1
        elif ch in ">)]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append("".join(current))
            current = []
        else:
            current.append(ch)
    parts.append("".join(current))
    names = []
    for part in parts:
        tokens = re.findall(r"\w+|[^\w\s]", re.sub(r"=.*$", "", part, flags=re.S))
        while tokens and tokens[-1] in ("]", "[") or (tokens and re.fullmatch(r"\d+", tokens[-1])):
            tokens.pop()
        if len(tokens) >= 2 and re.fullmatch(r"[A-Za-z_]\w*", tokens[-1]) and tokens[-1] not in _PARAM_NOT_A_NAME \
                and tokens[-2] != ":":
            names.append(tokens[-1])
    return names


_FUNCTION_STATIC_START = re.compile(r"(?<![\w.>:])static\s+(?!_assert\b|_cast\b)")


def first_caller_statics(code):
    """(function, variable, what it names, line) for every function-static of
    the code whose initialiser names a parameter of its function or `this`."""
    found = []
    bodies = [(None, head, first, body) for head, first, body in function_bodies(code)] + class_member_bodies(code)
    for cls, head, first, body in bodies:
        names = parameter_names(head)
        if cls is not None or member_of(head):
            names.append("this")
        if not names:
            continue
        for m in _FUNCTION_STATIC_START.finditer(body):
            depth, end = 0, len(body)
            for idx in range(m.start(), len(body)):
                ch = body[idx]
                if ch in "([{":
                    depth += 1
                elif ch in ")]}":
                    depth -= 1
                    if depth < 0:
                        end = idx
                        break
                elif ch == ";" and depth == 0:
                    end = idx
                    break
            stmt = body[m.end():end]
            cut = _first_outside_angles(stmt, "={(")
            variable = re.search(r"(\w+)\s*$", stmt[:cut]) if cut is not None else None
            if variable is None:
                continue
            for name in names:
                if re.search(r"(?<![\w.>:])" + re.escape(name) + r"\b", stmt[cut:]):
                    at = code.find(body)
                    line = (code[:at].count("\n") + 1 if at >= 0 else first) + body[:m.start()].count("\n")
                    found.append((_defined_name(head), variable.group(1), name, line))
                    break
    return found


def process_state_problems(src_dir, allowlist_text):
    """Getter calls and driver statics below app, mutable state outside the
    allow-list, stale entries of the list, needless state headers."""
    parsed = {}
    for rel, full in _source_files(src_dir):
        if module_of(rel) is None:
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            parsed[rel] = strip_code(f.read())
    entries, problems = ([], []) if allowlist_text is None else read_allowlist(allowlist_text)
    used_entries = set()

    def allowed_by(kind, rel, name):
        return entry_of(kind, rel, name) is not None

    def entry_of(kind, rel, name):
        for entry in entries:
            if entry[0] == kind and entry[1] == rel and entry[2] == name:
                used_entries.add(entry[4])
                return entry
        return None

    getters, getter_homes = model_getter_names(parsed)
    statics, driver_homes = driver_statics(parsed)
    getter_call = re.compile(r"(?<![\w.>:])(?:::\s*)?(" + "|".join(map(re.escape, sorted(getters))) + r")\b\s*(\()?") \
        if getters else None
    static_call = re.compile(r"\b" + DRIVER_CLASS + r"\s*::\s*(" + "|".join(map(re.escape, sorted(statics)))
                             + r")\s*\(") if statics else None
    classes = defined_classes(parsed)
    for rel, (code, defines) in parsed.items():
        for function, variable, named, number in first_caller_statics(code):
            problems.append(f"{rel}:{number}: the function-static {variable} of {function}() is made from"
                            f" {'this' if named == 'this' else f'its parameter {named}'}: it keeps the first"
                            " caller's for every later one (make it a member of the object that owns it)")
        if module_of(rel) == "app":
            continue
        slots = [(key, number, "holds a process-wide, swappable pointer to an interface in " + key)
                 for key, number in slot_variables(code)]
        slots += [(name, number, f"installs one: {name}() takes a pointer to an interface and returns the one"
                   " it held") for name, number in slot_installers(code)]
        slots += [(name, number, f"class {name} is one ({why})") for name, number, why in slot_classes(code)]
        for key, number, what in slots:
            if not allowed_by("slot", rel, key):
                problems.append(f"{rel}:{number}: {module_of(rel)} may not hold a slot: {what} (hand the interface"
                                " to what uses it, from app down)")
        for name, kind, number in component_accessors(code, classes):
            if not allowed_by("accessor", rel, name):
                problems.append(f"{rel}:{number}: {module_of(rel)} may not hand out its one {kind} from {name}()"
                                " (a function-static component reached by a name: make it a member of its owner,"
                                " built by app and handed in)")
        for number, line in enumerate(code.split("\n"), 1):
            if getter_call and _stem(rel) not in getter_homes:
                named = set()
                for m in getter_call.finditer(line):
                    name = m.group(1)
                    if name in named:
                        continue
                    named.add(name)
                    is_function = getters[name][0] == "function"
                    if is_function and (not m.group(2) or not _is_call(line, m.start())):
                        continue
                    if not allowed_by("model-getter", rel, name):
                        problems.append(f"{rel}:{number}: {module_of(rel)} may not "
                                        f"{f'call {name}()' if is_function else f'use {name}'},"
                                        " declared beside the process model's getters"
                                        f" in {getters[name][1]} (take the model handed in; only app composes it)")
            if static_call and _stem(rel) not in driver_homes:
                for m in static_call.finditer(line):
                    if not allowed_by("driver-static", rel, m.group(1)):
                        problems.append(f"{rel}:{number}: {module_of(rel)} may not call {DRIVER_CLASS}::"
                                        f"{m.group(1)}() (the FPGA driver is app's object: write through the"
                                        " IFpgaParamWrites handed in)")
    if allowlist_text is not None:
        for rel, (code, defines) in parsed.items():
            for kind, key, line, specs in mutable_state(code, defines):
                entry = entry_of("state", rel, key)
                if entry is None:
                    problems.append(f"{rel}:{line}: {kind} mutable variable {key} is not in"
                                    " scripts/process_state_allowlist.txt (hand it in from its owner, or"
                                    " list it there with its kind and reason)")
                    continue
                for why in state_kind_problems(entry[5], specs, key, rel):
                    problems.append(f"process_state_allowlist.txt:{entry[4]}: state/{entry[5]} {rel} {key}: {why}")
        for kind, rel, name, temporary, number, _ in entries:
            if number not in used_entries:
                problems.append(f"process_state_allowlist.txt:{number}: {kind} {rel} {name} matches nothing"
                                " (remove the entry)")
    includes = include_map(parsed, src_dir)
    problems.extend(state_header_problems(parsed, includes))
    problems.extend(whole_state_problems(parsed, includes))
    problems.extend(handed_slot_problems(parsed))
    return problems


# Model writes: every non-const member function of the model defined under
# src/model (in a .cpp, in a class body of a header, or inline after it)
# begins with the loop-thread assertion, or with a call of a function (or
# macro) of the model that itself begins with it. Constructors, destructors
# and static members (declared static in a model header) pass: they reach no
# model that a loop owns yet, or none at all. So does an accessor that hands
# out a part of the model by reference (`CPart& part()`, CPart a class of the
# model checked here): what changes the part is the part's own members.
LOOP_ASSERT = "TAMRIK_ASSERT_LOOP_THREAD"
# Files, classes and members (Class::member) left out, each with its reason.
MODEL_WRITE_PENDING = {
    # A value a loader fills on its own thread (parsed from a package) before
    # the loop links it into a group: it is not the model until then.
    "SPresetSceneInfo": "a preset scene's record, filled off the loop as a value before a group takes it",
    "SOGOsdInfo": "an OSD item's record, filled as a value before a group takes it",
    "SOGImageInfo": "a background picture's record, filled as a value before a group takes it",
    "SOGLayerInfo": "a layer's record, filled as a value before a group takes it",
    "SFpgaBoardInfo": "the bytes of a board's FPGA report, built as a value before a board takes it",
    # What the model returns or calls, not what it holds.
    "SModelEffects": "the effects a setter returns to its caller, a value of that caller",
    "CUnwiredModelServices": "the services of a model that no app wired, noting each call",
    "CUnwiredPresetCyclingPause": "the pause of a model that no app wired, noting each call",
    # Thread-safe objects the model keeps for other threads by design.
    "CDeviceSimulatorHelper::wholeStateLane": "the lane of whole-state work, taken by jobs off the loop (thread-safe)",
    "CDeviceSimulatorHelper::rcvCardGate": "a pass-through route, answered from the report thread (thread-safe)",
    "CDeviceSimulatorHelper::cascadeGate": "a pass-through route, answered from the report thread (thread-safe)",
    "CDeviceSimulator::linkRunTimeState": "the tree's link to its state, let go in the state's teardown after the"
                                          " loop has ended (the state's own setter asserts)",
    "CRcvFileInfo::tryBeginSending": "the one-at-a-time mark of the card file jobs, taken on their thread"
                                     " (one atomic test and set)",
    "CRcvFileInfo::endSending": "the one-at-a-time mark of the card file jobs, let go on their thread (atomic)",
}
MEMBER_HEAD = re.compile(r"(?:^|[\s*&>:])(?:(\w+)(?:<[^<>]*>)?::)(~?\w+|operator\s*[^\s(]+)\s*\(")
PART_ACCESSOR = re.compile(r"^(?:virtual\s+)?(?:[\w:]+::)?(\w+)\s*&\s*\w+\s*\(\s*\)")


def _bodies_in(code, parent):
    """(enclosing class, head, first line, body) of every function body whose
    scope is a `parent` ("class" or "namespace") of the stripped code (a
    nested class's members under its own name)."""
    return list(_bodies_in_once(code, parent))


# Several rules read the same file's bodies: the walk is the check's main
# cost, so each file's is made once.
@functools.lru_cache(maxsize=4096)
def _bodies_in_once(code, parent):
    stack = [["namespace", [], None, None, None]]
    out = []
    line = 1
    for i, ch in enumerate(code):
        top = stack[-1]
        if ch == "\n":
            line += 1
        if ch == "{":
            stmt = _ACCESS.sub("", "".join(top[1]))
            if top[0] in ("init", "enum"):
                kind = "block" if re.search(r"(?:\)|\]|\bmutable)\s*$", stmt) else "init"
            else:
                kind = _scope_kind(stmt)
            if kind == "init":
                top[1].append("{")
                stack.append(["init", [], line, None, None])
                continue
            mark, name = None, None
            if kind == "class":
                head = re.sub(r"^template\s*<.*?>\s*", "", " ".join(stmt.split()))
                found = re.match(r"^(?:typedef\s+)?(?:class|struct|union)\s+(?:\[\[.*?\]\]\s*)?(\w+)", head)
                name = found.group(1) if found else ""
            if kind == "block" and top[0] == parent:
                mark = (" ".join(stmt.split()), top[2] or line, i + 1, top[4])
            stack.append([kind, [], line, mark, name])
            top[1].clear()
            top[2] = None
            continue
        if ch == "}":
            if len(stack) > 1:
                closed = stack.pop()
                if closed[0] == "init":
                    stack[-1][1].append("}")
                elif closed[3]:
                    out.append((closed[3][3], closed[3][0], closed[3][1], code[closed[3][2]:i]))
            continue
        if ch == ";" and top[0] not in ("init", "enum"):
            top[1].clear()
            top[2] = None
            continue
        if top[2] is None and not ch.isspace():
            top[2] = line
        top[1].append(ch)
    return tuple(out)


def class_member_bodies(code):
    """(class, head, first line, body) of every member function defined in a
    class body of the stripped code (a nested class's under its own name)."""
    return _bodies_in(code, "class")


def member_in_class(cls, head):
    """(class, name, const) of a member function defined in its class body."""
    plain = re.sub(r"^template\s*<.*?>\s*", "", head)
    plain = re.sub(r"^\[\[.*?\]\]\s*", "", plain)
    depth = 0
    for idx, ch in enumerate(plain):
        if ch == "(" and depth == 0:
            named = re.search(r"(~?\w+|operator\s*[^\s(]+)\s*$", plain[:idx])
            if not named:
                return None
            rest = _flatten_parens(plain[idx:])
            rest = re.sub(r"->.*$", "", rest)
            return cls, named.group(1).replace(" ", ""), re.search(r"\bconst\b", rest) is not None
        if ch in "<":
            depth += 1
        elif ch in ">":
            depth -= 1
    return None


def function_bodies(code):
    """(head, first line, body) of every function defined at namespace scope
    of the stripped code."""
    return [(head, first, body) for _, head, first, body in _bodies_in(code, "namespace")]


def _flatten_parens(text):
    while re.search(r"\([^()]*\)", text):
        text = re.sub(r"\([^()]*\)", "", text)
    return text


def _first_statement(body):
    depth = 0
    for idx, ch in enumerate(body):
        if ch in "({[":
            depth += 1
        elif ch in ")}]":
            depth -= 1
        elif ch == ";" and depth <= 0:
            return body[:idx]
    return body


def member_of(head):
    """(class, name, const) of a member function's definition head, else None."""
    m = None
    for found in MEMBER_HEAD.finditer(head):
        before = head[:found.start(2)]
        if before.count("(") == before.count(")"):  # the name, not a call in a parameter or initializer
            m = found
            break
    if m is None:
        return None
    rest = _flatten_parens(head[m.end() - 1:])
    return m.group(1), m.group(2).replace(" ", ""), re.search(r"\bconst\b", rest) is not None


def _defined_name(head):
    member = member_of(head)
    if member:
        return member[1]
    free = re.search(r"(\w+)\s*\(", re.sub(r"<[^<>]*>", "", head))
    return free.group(1) if free else None


def model_write_problems(files):
    """files: {rel: text} of the tree. Every problem of the rule above."""
    statics = set()
    asserting = {LOOP_ASSERT}
    classes = set()
    bodies = []  # (rel, head, line, first statement, (class, name, const) or None)
    for rel, text in files.items():
        if not rel.startswith("model/"):
            continue
        code, defines = strip_code(text)
        for _, name, body in defines:
            if re.search(r"\b" + LOOP_ASSERT + r"\b", body):
                asserting.add(name)
        if rel.endswith((".h", ".hpp")):
            for scope, stmt, _, _ in code_statements(code):
                if scope in ("class", "member") and re.match(r"^(?:\[\[.*?\]\]\s*)?(?:inline\s+)?static\b", stmt):
                    called = re.search(r"(\w+)\s*\(", stmt)
                    if called:
                        statics.add(called.group(1))
                if scope == "type":
                    named = re.match(r"^(?:template\s*<.*?>\s*)?(?:class|struct)\s+(\w+)", stmt)
                    if named:
                        classes.add(named.group(1))
            for cls, head, line, body in class_member_bodies(code):
                if re.match(r"^(?:template\s*<.*?>\s*)?(?:\[\[.*?\]\]\s*)?(?:inline\s+)?(?:constexpr\s+)?static\b",
                            head):
                    continue
                bodies.append((rel, head, line, _first_statement(body), member_in_class(cls, head)))
        if rel.endswith((".cpp", ".cc", ".h", ".hpp")):
            for head, line, body in function_bodies(code):
                bodies.append((rel, head, line, _first_statement(body), member_of(head)))

    # The names each first statement calls, found once: the fixpoint below
    # asks every body again for each name it adds.
    calls = {}

    def begins_asserting(first):
        called = calls.get(first)
        if called is None:
            called = calls[first] = set(re.findall(r"\b(\w+)\s*\(", first))
        if not called.isdisjoint(asserting):
            return True
        return any(re.search(r"\b" + re.escape(name) + r"\s*\(", first)
                   for name in asserting if not re.fullmatch(r"\w+", name))

    changed = True
    while changed:  # a helper that begins with a helper that asserts asserts too
        changed = False
        for _, head, _, first, member in bodies:
            name = member[1] if member else _defined_name(head)
            if name and name not in asserting and begins_asserting(first):
                asserting.add(name)
                changed = True
    checked = classes - set(MODEL_WRITE_PENDING)
    problems = []
    for rel, head, line, first, member in bodies:
        if rel in MODEL_WRITE_PENDING or member is None:
            continue
        cls, name, const = member
        if cls in MODEL_WRITE_PENDING or f"{cls}::{name}" in MODEL_WRITE_PENDING:
            continue
        if const or name.startswith("~") or name == cls or name in statics:
            continue
        part = PART_ACCESSOR.match(re.sub(r"^(?:\[\[.*?\]\]\s*)?", "", head))
        if part and part.group(1) in checked:
            continue  # hands out a part whose own members are checked
        if not begins_asserting(first):
            problems.append(f"{rel}:{line}: model member {cls}::{name} changes the model without"
                            f" {LOOP_ASSERT}() first (a job never writes the model: it posts to the loop)")
    return problems


def check(src_dir, docs_file=None, allowlist_text=None):
    problems = fpga_header_problems(src_dir, docs_file)
    problems.extend(process_state_problems(src_dir, allowlist_text))
    model_files = {}
    for rel, full in _source_files(os.path.join(src_dir, "model")):
        with open(full, encoding="utf-8", errors="replace") as f:
            model_files["model/" + rel] = f.read()
    problems.extend(model_write_problems(model_files))
    pending_tallied = set()
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src_dir).replace(os.sep, "/")
            source = module_of(rel)
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
                for number, line in enumerate(text.splitlines(), 1):
                    free_form = free_loop_form_problem(rel, line.split("//", 1)[0])
                    if free_form:
                        problems.append(f"{rel}:{number}: {source or rel} may not use {free_form}"
                                        " (the loop through the door its owner hands: ILoopDoor,"
                                        " core/loop/LoopDoor.h)")
                if source is None:
                    continue  # main.cpp: the process entry may use every module
                for number, what in kernel_open_problems(rel, text):
                    problems.append(f"{rel}:{number}: {source} may not use {what} on a path resolveKernelPath gave"
                                    " (read device and kernel files through platform/KernelFiles.h)")
                namespaces = fs_namespaces(text)
                using_fs = FS_USING_NAMESPACE.search(text) is not None
                for number, line in enumerate(text.splitlines(keepends=True), 1):
                    code = line.split("//", 1)[0]
                    problems.extend(slot_call_problems(rel, source, number, code))
                    listing = dir_listing_problem(rel, code, namespaces, using_fs)
                    if listing:
                        problems.append(f"{rel}:{number}: {source} may not use {listing}"
                                        " (list directories through util/DirListing.h: the standard"
                                        " library's iteration ends the process when an allocation fails)")
                    if rel.startswith("commands/") and not rel.startswith("commands/base/") \
                            and CONTEXT_SAVE.search(code):
                        problems.append(f"{rel}:{number}: {source} may not call context.save"
                                        " (a command saves through c.save, which answers a held save)")
                    upward = model_effect_problem(rel, code)
                    if upward:
                        problems.append(f"{rel}:{number}: {source} may not call {upward}"
                                        " (return the effects, model/ModelEffects.h; the caller carries them out)")
                    global_model = process_model_problem(rel, code)
                    if global_model:
                        problems.append(f"{rel}:{number}: {source} may not call {global_model}"
                                        " (the model reaches its state through its links, never a process model)")
                    reached = handed_model_problem(rel, code)
                    if reached:
                        problems.append(f"{rel}:{number}: {source} may not call {reached}"
                                        " (this code reads the model it is handed)")
                    bypass = loop_door_problem(rel, code)
                    if bypass:
                        problems.append(f"{rel}:{number}: {source} may not use {bypass}"
                                        " (onto the loop through the door it is handed only: ILoopDoor)")
                    parsed = json_parse_problem(rel, code)
                    if parsed:
                        problems.append(f"{rel}:{number}: {source} may not use {parsed}"
                                        " (parse with jsonteardown::parse into a document that comes apart"
                                        " without allocating: util/JsonTeardown.h; build an object with"
                                        " jsonteardown::object: util/JsonObject.h)")
                    replaced = json_assignment_problem(rel, code)
                    if replaced:
                        problems.append(f"{rel}:{number}: {source} may not assign {replaced}"
                                        " (the old value would be torn down allocating, inside an assignment"
                                        " that may not throw: jsonteardown::replace, util/JsonObject.h)")
                    kernel = kernel_file_problem(rel, code)
                    if kernel:
                        problems.append(f"{rel}:{number}: {source} may not use {kernel}")
                    clock = clock_hook_problem(rel, code)
                    if clock:
                        problems.append(f"{rel}:{number}: {source} may not use {clock}"
                                        " (a clock is handed in as a SteadyClock: platform/SteadyClock.h)")
                    caught = allocation_catch_problem(rel, code)
                    if caught:
                        problems.append(f"{rel}:{number}: {source} may not {caught}")
                    for raw in lock_home_problems(rel, code):
                        problems.append(f"{rel}:{number}: {source} may not use {raw}"
                                        " (threads, locks and waits have one home: platform/Locks.h, platform/Thread.h)")
                    frame_read = frame_payload_problem(rel, code)
                    if frame_read:
                        problems.append(f"{rel}:{number}: {source} may not use {frame_read}"
                                        " (a row handler reads c.p; a list after the head is the row's list)")
                    route_write = route_write_problem(rel, code)
                    if route_write:
                        problems.append(f"{rel}:{number}: {source} may not write {route_write}"
                                        " (only the core changes a route: take route.withDescriptor(fd))")
                    raw_creator = raw_creator_problem(rel, code)
                    if raw_creator:
                        problems.append(f"{rel}:{number}: {source} may not use {raw_creator}"
                                        " (a job names its creator by a CJobCreator, a weak handle)")
                    held_count = held_count_problem(rel, code)
                    if held_count:
                        problems.append(f"{rel}:{number}: {source} may not use {held_count}"
                                        " (the held connections are counted by their sockets: CHttpSocket)")
                    tally = admission_problem(rel, code)
                    if tally and rel in ADMISSION_PENDING:
                        pending_tallied.add(rel)
                    elif tally:
                        problems.append(f"{rel}:{number}: {source} may not use {tally}"
                                        " (who gives way in a shared table is CAdmission's: core/links/Admission.h)")
                    unbudgeted = unbudgeted_log_problem(rel, code)
                    if unbudgeted:
                        problems.append(f"{rel}:{number}: {source} may not use {unbudgeted}"
                                        " (the log through a site's budget: platform/Log.h)")
                    call = ACCESSORS.search(code) if rel.startswith("commands/") else None
                    if call:
                        problems.append(f"{rel}:{number}: {source} may not call {call.group(0).rstrip('(').strip()}"
                                        " (through the command context only)")
                    door = fpga_door_problem(code) if rel.startswith("commands/") else None
                    if door:
                        problems.append(f"{rel}:{number}: {source} may not use {door}"
                                        " (the FPGA and the router through the command context only)")
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = module_of(m.group(1))
                    if target is None:
                        continue  # a header beside the file or a third-party one
                    if not allowed(source, target, rel, m.group(1)):
                        problems.append(f"{rel}:{number}: {source} may not include \"{m.group(1)}\" ({target})")
                    elif (rel.startswith("commands/") and target == "fpga"
                          and m.group(1) not in COMMAND_FPGA_HEADERS):
                        problems.append(f"{rel}:{number}: {source} may not include \"{m.group(1)}\""
                                        " (the FPGA through the command context only; constants from"
                                        f" {', '.join(COMMAND_FPGA_HEADERS)})")
    for rel in ADMISSION_PENDING:
        if os.path.isfile(os.path.join(src_dir, rel)) and rel not in pending_tallied:
            problems.append(f"{rel}: stale in ADMISSION_PENDING (it tallies no more: take it off)")
    return problems


def write_tree(root, files):
    """Writes a self-test's tree: {relative path: text} below root."""
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def case_failed(what, found, expected):
    """Prints a self-test case whose problems are not the count expected."""
    if len(found) == expected:
        return False
    print(f"self-test {what}: {len(found)} problems, expected {expected}")
    for problem in found:
        print(f"    {problem}")
    return True


def self_test():
    cases = [
        # Who gives way in a shared table: a hand-made tally per source is
        # refused outside the admission home; members, fields and single
        # counts pass.
        ("core/links/Pick.cpp", "    std::map<uint32_t, size_t> held;\n"
         "    for (const auto& e : m_clients) ++held[e.second->address];\n", 2),
        ("media/Pick.cpp", "    for (const auto& j : jobs) held[j->m_source] += bytes(*j);\n"
         "    std::unordered_map<uint32_t, unsigned> counts{};\n", 2),
        ("core/links/Admission.cpp", "    std::unordered_map<uint32_t, size_t> bySource;\n"
         "    for (const SEntry& e : held) { bySource[e.source] += e.weight; }\n", 0),
        ("core/links/Book.cpp", "    ++m_inFlightOf[source];\n    m_state->held[source] += weight;\n"
         "std::map<uint32_t, int64_t> m_inFlightOf;\n", 0),
        ("core/workers/Field.h", "        std::map<uint32_t, unsigned> held;  // sources with tickets\n", 0),
        ("model/Clean.cpp", '#include "core/mainloop/Libevent.h"\n#include "model/X.h"\n', 0),
        ("core/Up.cpp", '#include "app/AppContext.h"\n', 1),
        # The folders of core and params belong to their module.
        ("core/router/Side.cpp", '#include "core/mainloop/Libevent.h"\n#include "core/CoreServices.h"\n', 0),
        ("params/load/Side.cpp", '#include "params/save/BaseSaveParam.h"\n#include "core/loop/LoopDoor.h"\n', 0),
        ("core/links/Up.cpp", '#include "params/load/LoadParam.h"\n', 1),
        ("protocol/Side.cpp", '#include "fpga/FrameSender.h"\n', 1),
        ("commands/device/Side.cpp", '#include "commands/output_group/W.h"\n', 1),
        ("commands/device/Down.cpp", '#include "monitor/M.h"\n#include "protocol/P.h"\n', 0),
        ("commands/output_group/Down.cpp", '#include "commands/base/HostCommand.h"\n', 0),
        ("commands/base/Up.cpp", '#include "commands/device/LoginCommands.h"\n', 1),
        ("commands/device/Call.cpp", "void f() { coreServices().runJob(job); }\n", 1),
        ("commands/output_group/Model.cpp", "auto& m = *g_deviceSimulatorHelper;\n", 1),
        ("commands/device/Said.cpp", "// never coreServices() here\nvoid g(ICommandContext& c) { c.runJob(j); }\n", 0),
        # A row handler reads the payload the row read, never the frame's.
        ("commands/device/List.cpp", "auto b = c.frame().getPayload(n, 10);\nint k = c . frame() . payloadLength();\n", 2),
        ("commands/device/Own.cpp", "auto b = getPayload(n, 0);\nsize_t r = c.received();\n", 0),
        ("commands/base/Run.cpp", "auto p = frame.getPayload(length, 0);\n", 0),
        # The JSON library's parse and its ordered document, by any name,
        # outside the JSON home; the home's parse and ordered document pass.
        ("monitor/Body.cpp", "const health_json b = health_json::parse(body, nullptr, false);\n", 1),
        ("commands/device/Peer.cpp", "auto r = nlohmann::json::parse(text);\nauto s = json::sax_parse(t, &h);\n", 2),
        ("upgrade/Read.cpp", "using J = nlohmann::ordered_json;\nauto v = nlohmann::json::from_cbor(bytes);\n", 2),
        ("params/load/File.cpp", "out = nlohmann::basic_json<>::parse(text);\nauto d = R\"({})\"_json;\n", 2),
        ("monitor/Home.cpp", "using J = jsonteardown::ordered_json;\nif (!jsonteardown::parse(t, doc)) return;\n"
         "// not json::parse(text) here\nparser.parse(text);\n", 0),
        ("util/JsonTeardown.cpp", "Json::sax_parse(text.begin(), text.end(), &builder);\n", 0),
        ("platform/SimulatedChassis.cpp", "const json doc = json::parse(text, nullptr, false);\n", 0),
        # The brace form of an object, by any json type's name; the home's
        # member-by-member object passes.
        ("params/mapping/Store.cpp", "j[\"d\"] = json{{\"x\", x}, {\"y\", y}};\nreturn ordered_json({{\"a\", 1}});\n", 2),
        ("protocol/Peer.cpp", "send(jsonteardown::object(\"id\", id));\njson j = json{};\n", 0),
        # A whole JSON value assigned onto a variable that may hold one, by
        # any json type's name; members made by subscript, declarations,
        # comparisons and the home's replace pass.
        ("params/mapping/Board.cpp", "    doc = json::object();\nif (f->is_null()) *f = nlohmann::json::array();\n"
         "else data = devapi_json(x);\n", 3),
        ("monitor/Api.cpp", "j[\"list\"] = json::array();\njson doc = json::object();\nif (doc == json::object()) {}\n"
         "jsonteardown::replace(doc, json::object());\nauto v = health_json::array();\n", 0),
        # A job's creator by a raw pointer or reference, anywhere but the job type's own header.
        ("upgrade/Job.h", "Job(int type, CEventCreator* creator);\n", 1),
        ("params/load/Wait.cpp", "bool post(CEventCreator &creator);\n", 1),
        ("media/Job.h", "Job(CJobCreator creator);\nclass W : public CEventCreator {};\n", 0),
        ("core/workers/Worker.h", "CJobCreator(CEventCreator*) = delete;\n", 0),
        # The HTTP server's held count, changed only by a held socket.
        ("monitor/HttpConnectionPool.cpp", "m_server.m_held.fetch_add(1);\n--m_server.m_held;\n", 2),
        ("monitor/HttpBoundedServer.cpp", "m_held = 0;\nm_held.store(n);\n", 2),
        ("monitor/HttpBoundedServer.cpp", "counts.held = m_held.load();\nsock.holdIn(m_held);\n"
         "std::atomic<unsigned long long> m_held{0};\nif (m_held == 0) return;\n", 0),
        ("monitor/HttpConnection.cpp", "m_held->fetch_sub(1);\nheld.fetch_add(1);\n", 0),
        ("platform/Thread.cpp", "m_held = true;\n", 0),
        ("app/Wiring.cpp", "void f() { getAppContext()->services().runJob(job); }\n", 0),
        # The FPGA: the driver, the builders' headers and the router's send
        # side only through the context; the constant headers may be included.
        ("commands/output_group/Vsync.cpp", '#include "fpga/VsyncFrames.h"\nvoid f() { sendVsync(g, false); }\n', 1),
        ("commands/device/Flash.cpp", '#include "fpga/FrameSender.h"\n#include "fpga/RcvCardBroadcast.h"\n', 2),
        ("commands/device/Limits.cpp", '#include "fpga/FpgaFrameLimits.h"\n#include "fpga/FpgaParamIds.h"\n', 0),
        ("commands/device/Said.cpp", '// "fpga/FrameSender.h" is the context\'s business\n', 0),
        ("commands/device/Answer.cpp", "frameOutput().sendRawFrame(w);\n", 1),
        ("commands/device/Answered.cpp", "sendAnswerFrame(w);\nlinks.frameOutput();\n// not frameOutput() here\n", 0),
        ("protocol/Out.cpp", "void f() { frameOutput().sendRawFrame(w); }\n", 0),
        ("commands/output_group/Link.cpp", "CFpgaParamLink::write(request);\n", 1),
        ("commands/device/Ids.cpp", "using Link = CFpgaParamLink;\n", 1),
        ("commands/output_group/Member.cpp",
         "group->setAutoBright(1, 2);\nboard.setBalance(x);\nc.context.sendVsyncFrames({0, 1}, true);\n", 0),
        ("commands/device/Said.h", "// readGammaFromRcv(group) is the context's business\n", 0),
        # A handler named like a builder's send is the command's own.
        ("commands/device/Handler.cpp", "void setVideoBright(CCommandCall& c) {\n", 0),
        ("jobs/Load.cpp", "void f() { sendVsync(groups, false); }\n", 0),
        ("app/CommandContextWiring.cpp", "void f() { CFpgaParamLink::write(w); sendVsync(g, true); }\n", 0),
        ("util/Up.h", '  #  include "model/DeviceModel.h"\n', 1),
        # Inside the model: board < output_group < state and the root.
        ("model/board/Up.cpp", '#include "model/output_group/OutputGroup.h"\n', 1),
        ("model/board/Root.cpp", '#include "model/DeviceModel.h"\n', 1),
        ("model/output_group/Up.h", '#include "model/state/DeviceSimulatorHelper.h"\n', 1),
        ("model/output_group/Down.cpp", '#include "model/board/VideoSource.h"\n#include "model/ModelServices.h"\n', 0),
        ("model/state/Down.cpp", '#include "model/output_group/OutputGroup.h"\n#include "model/DeviceModel.h"\n', 0),
        ("model/DeviceModel.cpp", '#include "model/state/DeviceSimulatorHelper.h"\n', 0),
        ("model/ModelServices.h", '#include "model/board/BoardTypes.h"\n', 1),
        # Inside params: json < directory < mapping < package < save < load
        # < backup < fpga_reports < the root files, the service interfaces
        # below them all.
        ("params/json/Up.cpp", '#include "params/mapping/BaseStoreParam.h"\n', 1),
        ("params/mapping/Up.h", '#include "params/load/ParamPrefetch.h"\n', 1),
        ("params/save/Up.cpp", '#include "params/load/LoadParam.h"\n', 1),
        ("params/package/Up.cpp", '#include "params/save/BaseSaveParam.h"\n', 1),
        ("params/directory/Up.cpp", '#include "params/mapping/StoreSmallParams.h"\n', 1),
        ("params/ParamsServices.h", '#include "params/save/SaveRequest.h"\n', 1),
        ("params/load/Up.cpp", '#include "params/backup/ParamBackUp.h"\n', 1),
        # Inside core: loop < threads < logging < frames < the root files <
        # workers < links < mainloop < output < router < system.
        ("core/links/Up.cpp", '#include "core/mainloop/Libevent.h"\n', 1),
        ("core/loop/Up.cpp", '#include "core/threads/WorkBoundary.h"\n#include "core/CoreServices.h"\n', 2),
        ("core/frames/Up.h", '#include "core/FrameInput.h"\n#include "core/router/SliceStore.h"\n', 2),
        ("core/logging/Up.h", '#include "core/links/UdpServer.h"\n', 1),
        ("core/FrameInput.h", '#include "core/workers/Worker.h"\n', 1),
        ("core/output/Down.cpp", '#include "core/mainloop/Libevent.h"\n#include "core/links/SerialPortManager.h"\n'
         '#include "core/CoreServices.h"\n#include "core/frames/FrameWrapper.h"\n#include "core/loop/LoopDoor.h"\n', 0),
        ("core/mainloop/Down.cpp", '#include "core/links/UdpServer.h"\n#include "core/logging/LogSetup.h"\n'
         '#include "core/threads/ThreadName.h"\n', 0),
        ("core/CoreServices.h", '#include "core/frames/ReplyTarget.h"\n', 0),
        ("params/mapping/Down.cpp", '#include "params/json/ParamText.h"\n#include "params/ParamsServices.h"\n', 0),
        ("params/directory/Down.cpp", '#include "params/json/ParamDom.h"\n', 0),
        ("params/backup/Down.cpp", '#include "params/load/LoadParam.h"\n#include "params/save/BaseSaveParam.h"\n', 0),
        ("params/ParamsServices.cpp", '#include "params/save/SaveProcessorParamThread.h"\n', 0),
        # A retired slot accessor: refused anywhere, its old module and app
        # too, called or defined; a handed interface, a member of the same
        # name and a comment pass.
        ("jobs/Side.cpp", "void f() { modelServices().pausePresetCycling(); }\n", 1),
        ("media/Side.cpp", "void f() { modelServices().requestUpload(r); coreServices().runJob(j); }\n", 2),
        ("params/Side.cpp", "bool f() { return protocolServices().isCommunicationObject(w, 16); }\n", 1),
        ("params/backup/Own.cpp", "void f() { paramsServices().planNextAutoBackup(); }\n", 1),
        ("util/Network.cpp", "bool f(SNetworkInfo& i) { return networkServices().deviceNetworkInfo(i); }\n", 1),
        ("core/CoreServices.cpp", "void tick() { coreServices().boardDetectTick(); }\n", 1),
        ("app/Links.cpp", "void f() { protocolServices().hasCascadeLink(); modelServices().setFanPwm(); }\n", 2),
        ("commands/base/Up.cpp", "void f() { processJobServices().shuttingDown(); }\n", 1),
        ("jobs/Handed.cpp", "void f() { m_links.processJobUpward().shuttingDown(); c.m_env.modelServices(); }\n", 0),
        ("upgrade/Said.cpp", "// not modelServices() here\nvoid f(IUploadRequests& u) { u.requestUpload(r); }\n", 0),
        # A command saves through its call, never the context's save.
        ("commands/output_group/Saves.cpp", "void f(CCommandCall& c) { c.context.save({ESaveKind::Basic}); }\n", 1),
        ("commands/device/Saves.cpp", "void f(CCommandCall& c) { c.save({ESaveKind::Basic}); }\n", 0),
        ("commands/base/Call.cpp", "void CCommandCall::save(const R& r) { if (context.save(r)) return; }\n", 0),
        # The model returns its effects: no call of their executor past
        # model/ModelServices.h/.cpp (nor of a retired accessor, above).
        ("model/board/Own.cpp", "void f() { modelServices().requestUpload(r); }\n", 1),
        ("model/state/Reaction.cpp", "void f() { carryOutModelEffects(s, g.releaseQuickFile()); }\n", 1),
        ("model/state/Said.cpp", "// not modelServices() here\nSModelEffects f() { e.upload(r); return e; }\n", 0),
        # The model reads no process model, by either name or the pointer,
        # nor includes the old names' header; a member call on its own tree is fine.
        ("model/state/Links.cpp", "bool f() { return g_deviceSimulatorHelper != nullptr; }\n", 1),
        ("model/output_group/Boards.cpp", "CDeviceSimulator* t() { return getDeviceSimulator(); }\n", 1),
        ("model/board/Plug.cpp", "void f() { getDeviceSimulatorHelper()->clearFpgaLayerList(); }\n", 1),
        ("model/board/Tree.cpp", '#include "app/ProcessModel.h"\n', 1),
        ("model/state/Own.cpp", "CDeviceSimulator* t() { return m_state.getDeviceSimulator(); }\n", 0),
        ("model/state/Own.h", "    CDeviceSimulator* getDeviceSimulator() const { return m_tree; }\n", 0),
        ("fpga/Frames.cpp", '#include "app/ProcessModel.h"\n', 1),
        ("params/fpga_reports/Caller.cpp", "void f() { carryOutModelEffects(e, h.dealHdrStatusChange()); }\n", 0),
        # Onto the loop through its door only: the task queue's blocking post
        # is the loop's own.
        ("params/load/Wait.cpp", "bool f(W w) { return m_loop.postAndWait(std::move(w)); }\n", 1),
        ("media/Runner.h", "void send(const LoopRunner& onLoop);\n", 1),
        ("core/links/Udp.cpp", "bool f(W w) { return m_tasks.postAndWait(w); }\n", 1),
        ("core/mainloop/Libevent.cpp", "bool CLibevent::runAndWait(W w) { return m_tasks.postAndWait(w); }\n", 0),
        # Every module uses the door it is handed: no free form (called,
        # declared, named as a value or under a second name), not the runner
        # behind them, not their header; the door's own forms and handing the
        # loop object pass.
        ("jobs/Door.cpp", "void f() { postToLoop([] {}, \"job\"); }\nbool g() { return ::runOnLoop([] {}); }\n", 2),
        ("media/Pass.cpp", "send(runWithModel, job);\n#include \"core/loop/LoopCall.h\"\n", 2),
        ("protocol/Step.cpp", "const bool built = runOnLoop(build);\n", 1),
        ("upgrade/Own.cpp", "m_loop.post(w, \"x\"); loop().runAndWait(w); door->runModelWork(w);\n"
         "// not runOnLoop(w) here\n#include \"core/loop/LoopDoor.h\"\n", 0),
        ("params/save/Post.cpp", "postToLoop(std::move(w), \"x\");\n", 1),
        ("fpga/Link.cpp", "#include \"core/loop/LoopCall.h\"\n", 1),
        ("core/links/Frames.cpp", "const bool posted = postToLoop(std::move(w));\n", 1),
        ("commands/base/Door.cpp", "void f() { postToLoop([] {}, \"job\"); runOnLoop([] {}); lane.post(w); }\n", 1),
        ("commands/base/Call.cpp", "const bool run = context.loopDoor().runAndWait([&] { w(); });\n", 0),
        ("app/Steps.cpp", "void f() { runWithModel(w); }\nbool g() { return postToLoop(std::move(w), \"x\"); }\n"
         "#include \"core/loop/LoopCall.h\"\n", 3),
        ("app/Wiring.cpp", "m_loop.post(w);\nCFpgaParamLink d{{.loop = m_loop}};\nnew CFrameRouter(*m_loop);\n"
         "m_loop = new CLibevent();\nm_context.loopDoor().runModelWork(w);\nm_context.loop().runAndWait(w);\n", 0),
        ("monitor/Alias.cpp", "const auto onLoop = &runOnLoop;\nauto& same = ::postToLoop;\nusing LoopRunner = F;\n", 3),
        ("core/mainloop/LoopCall.cpp", "bool runOnLoop(const std::function<void()>& work) {\n"
         "    return loop().runAndWait(work);\n}\n", 1),
        ("core/loop/Guard.h", "class CScopedLoopRunner {\n    LoopRunner m_previous;\n};\n", 2),
        ("main.cpp", "int main() { runOnLoop([] {}); getAppContext()->loop().run(1, 2, s); }\n", 1),
        ("main.cpp", "int main() { getAppContext()->loop().run(kTcpPort, port, *services); }\n", 0),
        # One door onto the loop: implemented in core/loop and by the loop
        # object only; a reference or pointer to one is what everyone holds.
        ("app/ProcessDoor.h", "class CProcessDoor final : public ILoopDoor {\n", 1),
        ("core/links/Door.h", "struct SDoor : ILoopDoor {\n", 1),
        ("monitor/Two.h", "class CTwo : public IFoo,\n             public virtual ILoopDoor {\n", 1),
        ("core/mainloop/Libevent.h", "class CLibevent final : public IFrameTransport, public ILoopDoor {\n", 0),
        ("core/loop/LoopDoor.h", "class CInlineLoopDoor final : public ILoopDoor {\n", 0),
        ("jobs/Links.h", "struct SLinks {\n    ILoopDoor& loopDoor() const { return handedLoopDoor(loop); }\n"
         "    ILoopDoor* loop = nullptr;\n};\npublic: ILoopDoor& door();\nstruct S { ILoopDoor& loop; };\n", 0),
        # No runner handed in under another name above the core.
        ("params/save/Env.h", "struct S {\n    std::function<bool(std::function<void()>)> runOnModel;\n};\n", 1),
        ("params/load/Loader.h", "void setRunner(std::function< bool (const std::function<void()>&) > r);\n"
         "using ModelThreadRunner = F;\n", 2),
        ("params/load/Steps.h", "std::function<bool()> isReady;\nstd::function<void(std::function<void()>)> each;\n"
         "// not std::function<bool(std::function<void()>)> here\n", 0),
        ("core/links/Udp.h", "using PostFn = std::function<bool(std::function<void()>)>;\n", 0),
        # A route's fields are written in the core only; elsewhere a route is
        # passed on whole, or changed through the core's withDescriptor.
        ("protocol/Cascade.cpp", "copy->route.fd = 0;\n", 1),
        ("protocol/Line.cpp", "wrapper->route.fd = fd;\nw.route.serial += 1;\nm_route.udpPort++;\n", 3),
        ("app/Wire.cpp", "SFrameRoute r = request.route;\nreplyRoute.connection = nullptr;\n", 1),
        ("params/Said.cpp", "// not route.fd = 0 here\n", 0),
        ("protocol/Pass.cpp",
         "copy->route = m_frame->route.withDescriptor(0);\nif (route.fd == 0 && w.route.serial != 3) x = route.fd;\n"
         "answer->route = request.route;\nbool b = route.fd <= 2;\n", 0),
        ("core/links/Serial.cpp", "wrapper->route.fd = getLineFd(line);\nroute.udpPort = port;\n", 0),
        # Builders read the model they are handed, never the process's.
        ("fpga/Frames.cpp", "uint8_t f() { return getDeviceSimulatorHelper()->getDeviceParam().mode(); }\n", 1),
        ("protocol/datablocks/Block.cpp", "auto& h = *g_deviceSimulatorHelper;\n", 1),
        ("fpga/Handed.cpp", "uint8_t f(const IFpgaModelView& model) { return model.device().mode(); }\n"
         "// not getDeviceSimulatorHelper() here\n", 0),
        ("protocol/upload/Thread.cpp", "void f() { env.model = getDeviceSimulatorHelper(); }\n", 1),
        ("protocol/HostFrame.cpp",
         "if (auto* h = getDeviceSimulatorHelper()) h->setCascadeReplyTarget(t);\n", 1),
        ("protocol/Route.cpp", "bool f(IProtocolServices& clients) { return clients.hasCascadeLink(); }\n", 0),
        ("upgrade/Files.cpp", "bool busy() { return getDeviceSimulatorHelper()->getDeviceWorkStatus(2); }\n", 1),
        ("app/Context.cpp", "CUpgradeFiles files({}, {}, links, getDeviceSimulatorHelper());\n", 0),
        ("params/fpga_reports/Status.cpp", "bool ready() { return getDeviceSimulatorHelper()->isParamLoaded(); }\n", 1),
        ("params/package/Package.cpp", "void f() { g_deviceSimulatorHelper->setDeviceWorkStatus(3, false); }\n", 1),
        ("media/Osd.cpp", "Job::Job() : m_item(copyOsdItem(getDeviceSimulatorHelper(), 0, 1)) {}\n", 1),
        ("params/mapping/Group.cpp", "COutputGroup* g = getDeviceSimulatorHelper()->getOutputGroup(m_groupIdx);\n", 1),
        ("params/save/Thread.cpp", "bool ready() { return g_deviceSimulatorHelper->isDeviceParamReady(); }\n", 1),
        ("params/load/Groups.cpp", "CStoreOutputGroupParam store(*getDeviceSimulatorHelper(), idx, dir);\n", 0),
        # The log's unbudgeted write stays inside the logging layer.
        ("commands/output_group/Fields.cpp", "void f() { logging::vwrite(logging::Level::info, text, args); }\n", 1),
        ("params/load/Say.cpp", '#include "platform/LogUnbudgeted.h"\nvoid f() { logging::write(level, text); }\n', 2),
        ("fpga/Lib.cpp", "#include <spdlog/spdlog.h>\nvoid f() { spdlog::info(\"x\"); }\n", 2),
        ("monitor/Own.cpp", "namespace logging { void write(Level, std::string_view); }\n", 1),
        ("core/loop/Own.cpp", "using namespace logging;\n", 1),
        ("monitor/Budgeted.cpp", "void f() { logging::writeAt(l, s, t); logging::vwriteBudgeted(l, s, f, a);"
         " monitorlog::write(l, \"x\"); }\n// not logging::write( here\n", 0),
        ("core/logging/LogBudget.h", '#include "platform/LogUnbudgeted.h"\nlogging::vwrite(level, f, a);\n', 0),
        ("platform/Log.cpp", "#include <spdlog/spdlog.h>\nnamespace logging {\nvoid write(Level l);\n}\n", 0),
        # An allocation failure is caught in the boundary's home only.
        ("monitor/Http.cpp", "try { f(); } catch (const std::bad_alloc&) { answer503(); }\n", 1),
        ("core/workers/Jobs.cpp", "} catch (std::bad_alloc& e) {\n}catch(bad_alloc){\n", 2),
        ("platform/WorkBoundary.h", "} catch (const std::bad_alloc&) {\n", 0),
        # A clock hook of its own, by any spelling of a time point; other
        # hooks, SteadyClock and its home pass.
        ("core/links/Server.h", "    using NowFn = std::function<Clock::time_point()>;\n"
         "    std::function< std::chrono::steady_clock::time_point ( ) > now;\n", 2),
        ("jobs/Cycle.h", "    using Clock = std::function<TimePoint()>;\n", 1),
        ("model/state/Limit.h", "    using WallNow = std::function<std::time_t()>;\n    SteadyClock m_clock;\n"
         "    std::function<void(Clock::time_point)> onTick;\n    Clock::time_point m_at{};\n", 0),
        ("platform/SteadyClock.h", "    using NowFn = std::function<time_point()>;\n", 0),
        ("core/threads/WorkBoundary.h", "} catch (const std::bad_alloc&) {\n", 1),
        ("util/Md5.cpp", "if (!m) throw std::bad_alloc();\n// never catch (const std::bad_alloc&) here\n", 0),
        # Directories are listed through their home only.
        ("util/FileUtils.cpp", "for (auto it = fs::directory_iterator(d, ec); it != end; it.increment(ec)) {}\n"
         "std::filesystem::recursive_directory_iterator r(d);\nusing Dirs = directory_iterator;\n", 3),
        ("upgrade/Scan.cpp", "namespace stdfs = std::filesystem;\nstdfs::copy(a, b, stdfs::copy_options::recursive, ec);\n"
         "if (stdfs::is_empty(p, ec)) {}\nstd::filesystem::copy(a, b);\nusing std::filesystem::is_empty;\n", 4),
        ("jobs/Bare.cpp", "using namespace std::filesystem;\nif (is_empty(p)) copy(a, b, copy_options::recursive);\n", 1),
        ("jobs/Clean.cpp", "namespace fs = std::filesystem;\nstd::copy(a.begin(), a.end(), out);\n"
         "fs::copy_file(a, b, ec);\nstatic_assert(std::is_empty<T>::value);\n"
         "// not fs::directory_iterator here\nlog(\"directory_iterator\");\n"
         "for (const SDirEntry& e : dirEntries(d)) {}\n", 0),
        ("util/DirListing.cpp", "// what std::filesystem::directory_iterator would do\nstd::filesystem::directory_iterator it;\n"
         "while (const dirent* e = ::readdir(d.get())) {}\n", 0),
        ("params/Scan.cpp", "DIR* d = ::opendir(p);\nwhile (dirent* e = ::readdir(d)) {}\nreaddir_r(d, &e, &r);\n", 2),
        ("util/TreeRemoval.cpp", "const dirent* entry = ::readdir(m_dir);\n", 0),
        # Device and kernel files: through their readers' home only.
        ("model/state/Health.cpp", "std::ifstream in(platform::resolveKernelPath(kStat));\n"
         "const int fd = ::open(\"/sys/class/drm/card0-HDMI-A-1/status\", O_RDONLY);\n"
         "FILE* f = fopen(\"/proc/meminfo\", \"r\");\nstruct statvfs st {};\n", 4),
        ("util/Space.cpp", "#include <sys/statvfs.h>\nif (::statvfs(dir.c_str(), &st) != 0) return 0;\n"
         "logging::warn(\"fail to call statvfs {}\", dir);\n", 2),
        # Inside the platform layer the resolver's result is opened in the readers' home only.
        ("platform/Uevents.cpp", "std::ifstream in(resolveKernelPath(\"/proc/mounts\"));\n", 1),
        ("platform/Net.cpp", "std::string dirOf(const std::string& n) { return resolveKernelPath(\"/sys/\" + n); }\n"
         "void f() {\n  const std::string path = dirOf(\"br0\") + \"/flags\";\n  std::ifstream in(path);\n"
         "  const std::string p2(resolveKernelPath(x));\n  int fd = ::open(p2.c_str(), O_RDONLY);\n"
         "  FILE* f = fopen(resolveKernelPath(y).c_str(), \"r\");\n"
         "  std::string t = \"/x\" + resolveKernelPath(z) + \"/y\";\n  DIR* d = opendir(t.c_str());\n}\n", 4),
        ("platform/Stats.cpp", "bool s(const std::string& d) { return statFileSystemOf(resolveKernelPath(d), o); }\n"
         "void g() { const std::string plain = resolvePath(p); std::ifstream in(plain); }\n"
         "void h() { std::ifstream in(statFileSystemOf(x)); int n = count(resolveKernelPath(p)); ::open(n); }\n"
         "// std::ifstream in(resolveKernelPath(p)); in a comment\n", 0),
        ("platform/KernelFiles.cpp", "fd = ::open(resolveKernelPath(devicePath).c_str(), O_RDONLY);\n", 0),
        ("platform/FileSystemStats.cpp", "struct statvfs st {};\nif (::statvfs(p, &st) != 0) return false;\n", 0),
        ("monitor/Capture.cpp", "const platform::KernelText t = platform::readKernelFile(\"/proc/stat\", 4096);\n"
         "const std::string fd = \"/proc/self/fd/\" + n;\n", 0),
        # Threads, locks and waits: the standard ones only in their home.
        ("core/Locks.cpp", "std::mutex m;\nstd::recursive_mutex r;\nstd::shared_mutex s;\npthread_mutex_lock(&p);\n", 4),
        ("util/Guard.cpp", "std::lock_guard<std::mutex> a(m);\nstd::unique_lock<std::mutex> b(m);\n", 4),
        ("jobs/Wait.h", "std::condition_variable c;\nstd::condition_variable_any d;\n", 2),
        ("media/Start.cpp", "std::thread t([] {});\nstd::jthread j(f);\nauto p = std::make_unique<std::thread>(f);\n", 3),
        ("monitor/End.cpp", "t.join();\nm_thread->join();\nworker . join ( );\n", 3),
        ("upgrade/Nap.cpp", "std::this_thread::sleep_for(1ms);\nstd::this_thread::sleep_until(t);\nusleep(10);\n", 3),
        ("params/Result.cpp", "std::future<int> f = pool.enqueue(g);\nauto a = std::async(h);\nstd::promise<void> p;\n", 3),
        ("core/logging/Setup.cpp", "auto l = make(sinks, spdlog::async_overflow_policy::block);\n", 1),
        # (outside the logging layer spdlog itself is refused too: two problems)
        ("app/Log.cpp", "auto l = spdlog::create_async<spdlog::sinks::stdout_sink_mt>(\"x\");\n", 2),
        ("platform/WorkStop.cpp", "std::mutex m;\n", 1),
        ("platform/Sleep.cpp", "std::this_thread::sleep_for(w);\nstd::mutex m;\n", 1),
        ("core/Owned.cpp", "platform::Mutex m;\nplatform::LockGuard g(m);\nplatform::UniqueLock u(m);\n"
         "platform::Condition c;\nplatform::Thread t;\nt.awaitEnd();\nplatform::sleepUnscaled(w);\n"
         "platform::Future<int> f;\nauto s = names.joined();\n// not std::mutex here\n", 0),
        ("core/logging/Queue.cpp", "auto l = make(sinks, spdlog::async_overflow_policy::overrun_oldest);\n", 0),
        ("platform/Locks.h", "std::mutex m_raw;\nstd::unique_lock<std::mutex> inner(m, std::adopt_lock);\n"
         "std::condition_variable m_cv;\n", 0),
        ("platform/Thread.cpp", "std::thread m_thread;\nm_thread.join();\nstd::this_thread::sleep_for(w);\n"
         "std::future<T> f;\n", 0),
    ]
    failed = False
    for path, text, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            full = os.path.join(tmp, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
            found = len(check(tmp))
        if found != expected:
            print(f"self-test {path}: {found} problems, expected {expected}")
            failed = True
    # The constant headers against a tree with src/fpga and the docs: each
    # present, including no other fpga header, and named by the docs.
    limits, ids = COMMAND_FPGA_HEADERS
    both = {limits: "#include <cstddef>\n", ids: '#include "core/FpgaParamBlocks.h"\n'}
    docs = "Constants from `" + limits + "` and `" + ids + "`.\n"
    tree_cases = [
        ("both present, no docs", both, None, 0),
        ("one gone", {ids: both[ids], "fpga/Other.h": ""}, None, 1),
        ("one opens a sending header", {**both, limits: '#include "fpga/FrameSender.h"\n'}, None, 1),
        ("one including the other", {**both, limits: '#include "' + ids + '"\n'}, None, 0),
        ("the docs name both", both, docs, 0),
        ("the docs name one", both, "Constants from `" + ids + "`.\n", 1),
    ]
    for what, files, docs_text, expected in tree_cases:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            for path, text in files.items():
                full = os.path.join(src, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write(text)
            docs_file = os.path.join(tmp, "commands.md")
            if docs_text is not None:
                with open(docs_file, "w") as f:
                    f.write(docs_text)
            found = len(check(src, docs_file))
        if found != expected:
            print(f"self-test {what}: {found} problems, expected {expected}")
            failed = True
    # Process-wide state, by kind: names come from the tree (the getters'
    # header, the driver's class, the state's headers), state from the
    # allow-list handed in (None: that rule is not asked).
    getters = {"model/DeviceModel.h": "class CDeviceSimulatorHelper;\nclass CDeviceSimulator;\n"
               "extern CDeviceSimulatorHelper* g_deviceSimulatorHelper;\nCDeviceSimulator* getDeviceSimulator();\n"
               "CDeviceSimulatorHelper* getDeviceSimulatorHelper();\nSModelEffects runDeviceHealthProbes();\n"}
    driver = {"fpga/FpgaParamLink.h": "class CFpgaParamLink {\npublic:\n    static constexpr int kNoGroup = -1;\n"
              "    static void write(const SFpgaParamWrite& request);\n    static IPreviewListSender& previewLists();\n"
              "    struct ScopedLinks { ScopedLinks(int); };\n    void attachTo(int);\n};\n",
              COMMAND_FPGA_HEADERS[0]: "", COMMAND_FPGA_HEADERS[1]: ""}
    state = {"model/state/DeviceSimulatorHelper.h": "class CDeviceSimulatorHelper {\npublic:\n    int getDeviceParam();\n};\n",
             "model/output_group/OutputGroupColor.h": "class COutputGroupColour {\npublic:\n"
             "    bool setFreezeScreen(int v);\n};\n",
             "model/output_group/OutputGroup.h": '#include "model/output_group/OutputGroupColor.h"\n'
             "class COutputGroup : public COutputGroupColour {\npublic:\n    int index() const;\n};\n"}
    listed = "[permanent]\nstate/counter core/Count.cpp g_count -- frames counted over the process\n"
    state_cases = [
        # A new getter call below app, by either getter, and the variable.
        ("a getter call in fpga", {**getters, "fpga/Frames.cpp": "void f() { getDeviceSimulator()->find(1); }\n"},
         None, 1),
        ("a getter call in the model", {**getters, "model/board/Board.cpp":
                                        "auto* h = getDeviceSimulatorHelper();\nif (g_deviceSimulatorHelper) {}\n"}, None, 4),
        ("another function of the getters' header", {**getters, "jobs/Probe.cpp":
                                                      "void f() { auto e = runDeviceHealthProbes(); }\n"}, None, 1),
        ("app composes", {**getters, "app/Context.cpp": "CDeviceSimulatorHelper& m = *getDeviceSimulatorHelper();\n"},
         None, 0),
        # (the model itself may not even define the process model: its own rule)
        ("the member, a definition, a comment", {**getters, "commands/Tree.cpp":
                                                 "CDeviceSimulator* t = model.getDeviceSimulator();\n"
                                                 "// not getDeviceSimulator() here\nvoid g(CDeviceSimulatorHelper& h);\n",
                                                 "model/DeviceModel.cpp": "CDeviceSimulator* getDeviceSimulator() {\n"
                                                 "    return g_deviceSimulatorHelper->tree(); }\n"}, None, 1),
        # A second name for the process model is a getter too.
        ("a getter under another name", {"model/board/Env.h": "CDeviceSimulator* liveTree();\nvoid recheck();\n",
                                         "model/board/Board.cpp": "void f() { liveTree()->x(); recheck(); }\n",
                                         "model/board/Env.cpp": "CDeviceSimulator* liveTree() { return t; }\n"}, None, 2),
        ("a getter call the temporary section lets through",
         {**getters, "params/load/Load.cpp": "void f() {\n    auto* h = getDeviceSimulatorHelper();\n"
                                              "    auto* t = getDeviceSimulator();\n}\n"},
         "[temporary]\nmodel-getter params/load/Load.cpp getDeviceSimulatorHelper -- handed in by work under way\n", 1),
        ("a getter entry outside the temporary section",
         {**getters, "params/load/Load.cpp": "void f() { auto* h = getDeviceSimulatorHelper(); }\n"},
         "[permanent]\nmodel-getter params/load/Load.cpp getDeviceSimulatorHelper -- no\n", 1),
        # A static call of the FPGA driver below app.
        ("a static driver call in jobs", {**driver, "jobs/Load.cpp": "void f() { CFpgaParamLink::write(w); }\n"}, None, 1),
        ("a static driver call in fpga", {**driver, "fpga/Actions.cpp":
                                          "auto& l = CFpgaParamLink::previewLists();\n"}, None, 1),
        ("the driver's own, app, a type, a member", {**driver, "fpga/FpgaParamLink.cpp":
                                                     "void CFpgaParamLink::write(const SFpgaParamWrite& r) { previewLists(); }\n",
                                                     "app/Wiring.cpp": "void f() { CFpgaParamLink::write(w); }\n",
                                                     "media/Osd.cpp": "CFpgaParamLink::ScopedLinks g(1);\nlink.attachTo(2);\n"
                                                     "int k = CFpgaParamLink::kNoGroup;\n"}, None, 0),
        ("a static driver call the temporary section lets through",
         {**driver, "media/Osd.cpp": "void f() { CFpgaParamLink::write(w); }\n"},
         "[temporary]\ndriver-static media/Osd.cpp write -- the driver becomes an object\n", 0),
        # A new global, a function static, an atomic, a thread_local, a
        # lane behind a const pointer; constants are not state.
        ("a new global", {"core/Count.cpp": "namespace {\nstd::atomic<int> g_count{0};\nuint64_t g_new = 0;\n}\n"}, listed, 1),
        ("state of every kind", {"util/Kinds.cpp": "std::atomic<int> g_a{0};\nthread_local int t_x = 0;\n"
                                 "struct S { static inline int s_n = 0; };\n"
                                 "void f() {\n    static int n = 0;\n    static const std::shared_ptr<Lane> lane = make();\n"
                                 "    static const char* kName = \"f\";\n}\n"}, "", 6),
        ("constants and declarations", {"util/Consts.cpp": "const int kX = 1;\nconstexpr int kY = 2;\n"
                                        "static const char* const kZ = \"z\";\nextern int g_elsewhere;\nint f(int a);\n"
                                        "void g(int b = 0) {\n    static const int k = 1;\n    static constexpr const char* kN = \"g\";\n"
                                        "    static_assert(true);\n    int local = 0;\n}\n"
                                        "Foo::~Foo() = default;\nbool h(const uint8_t field[32]);\n"}, "", 0),
        ("a listed global", {"core/Count.cpp": "std::atomic<uint64_t> g_count{0};\n"}, listed, 0),
        ("a listed function static", {"media/Names.cpp": "uint64_t next() {\n    thread_local uint64_t counter = 0;\n"
                                      "    return ++counter;\n}\n"},
         "[permanent]\nstate/per-thread media/Names.cpp next::counter -- unique names per thread\n", 0),
        ("a stale entry", {"core/Count.cpp": "const int kCount = 0;\n"}, listed, 1),
        # Each entry names its kind; where the declaration shows the kind
        # the two agree, both ways.
        ("an entry of no kind and one of a kind the check does not name",
         {"core/Count.cpp": "std::atomic<int> g_count{0};\nint g_other = 0;\n"},
         "[permanent]\nstate core/Count.cpp g_count -- counted\nstate/handy core/Count.cpp g_other -- handy\n", 4),
        ("kinds the declarations contradict, both ways",
         {"core/Kinds.cpp": "thread_local int t_depth = 0;\nplatform::Mutex g_lock;\nint g_count = 0;\n"
          "std::atomic<bool> g_ready{false};\nstatic std::atomic<int> g_turns{0};\n"
          "IDoor& unwiredDoor() {\n    static CUnwiredDoor door;\n    return door;\n}\n"
          "int hits() {\n    static std::map<int, int> seen;\n    return 0;\n}\n"},
         "[permanent]\nstate/counter core/Kinds.cpp t_depth -- nested scopes\n"
         "state/registry core/Kinds.cpp g_lock -- guards the list\n"
         "state/counter core/Kinds.cpp g_count -- counted\n"
         "state/per-thread core/Kinds.cpp g_ready -- ready\n"
         "state/guard core/Kinds.cpp g_turns -- turns\n"
         "state/once core/Kinds.cpp unwiredDoor::door -- the unwired door\n"
         "state/unwired core/Kinds.cpp hits::seen -- seen\n", 8),
        ("a component's test seam held process-wide, and a primitive's",
         {"media/Import.cpp": "std::atomic<Pause> g_importPause{nullptr};\n",
          "platform/Sleep.cpp": "std::atomic<int> g_overridePercent{-1};\n"},
         "[permanent]\nstate/test-seam media/Import.cpp g_importPause -- the pause tests shorten\n"
         "state/test-seam platform/Sleep.cpp g_overridePercent -- the waits' scale tests shorten\n", 1),
        ("kinds that agree with their declarations",
         {"core/Kinds.cpp": "thread_local int t_depth = 0;\nplatform::Mutex g_lock;\nstd::atomic<uint64_t> g_count{0};\n"
          "std::atomic<bool> g_ready{false};\n"
          "IDoor& unwiredDoor() {\n    static CUnwiredDoor door;\n    return door;\n}\n"},
         "[permanent]\nstate/per-thread core/Kinds.cpp t_depth -- nested scopes\n"
         "state/guard core/Kinds.cpp g_lock -- guards the list\n"
         "state/counter core/Kinds.cpp g_count -- counted\n"
         "state/stop core/Kinds.cpp g_ready -- ready\n"
         "state/unwired core/Kinds.cpp unwiredDoor::door -- the unwired door\n", 0),
        ("an entry without its reason", {"core/Count.cpp": "int g_count = 0;\n"},
         "[permanent]\nstate/counter core/Count.cpp g_count\n", 2),
        # No interface has a slot: an accessor of a handed one (a function
        # taking nothing and returning it) is refused below app, in the
        # interface's own files too, under any name; app's own and the
        # handed forms pass. A retired accessor's name is refused anywhere.
        ("a retired accessor declared and called again, app's call too",
         {"core/CoreServices.h": "class ICoreServices;\nICoreServices& coreServices();\n"
          "ICoreServices& handedCoreServices(ICoreServices* handed);\n",
          "app/Wiring.cpp": "void f() { coreServices().runJob(j); }\n"}, None, 3),
        ("a second name for the params services, declared, defined and called",
         {"params/Other.h": "IParamsServices* currentParams();\n",
          "params/Other.cpp": "IParamsServices* currentParams() { return p; }\n",
          "params/save/Save.cpp": "void f() { currentParams()->initDone(); }\n",
          "params/load/Load.cpp": "// not paramsServices() here\nvoid f(IParamsServices* s) {\n"
          "    handedParamsServices(s).initDone();\n}\n"}, None, 2),
        ("the send side's slot declared again in its own files and in upgrade, and where it is handed",
         {"core/FrameOutput.h": "class IFrameOutput;\nIFrameOutput& frameOutput();\n"
                                "IFrameOutput& handedFrameOutput(IFrameOutput* handed);\n",
          "upgrade/Flash.h": "IFrameOutput* currentOutput();\n",
          "media/Thumb.cpp": "void f() { links.frameSender().sendRawFrame(w); }\n",
          "fpga/FrameSender.cpp": "void send(IFrameOutput& output, const FrameWrapperPtr& w) { output.sendRawFrame(w); }\n",
          "protocol/Answer.cpp": "void g(CBaseFrame& frame) { frame.answers().sendRawFrame(w); }\n",
          "app/Wiring.cpp": "IFrameOutput* routerOutput() { return r; }\n"}, None, 2),
        ("the receive side's, the uploads', the start-up steps' and the model's accessors declared again",
         {"core/FrameInput.cpp": "IFrameInput& frameInput() {\n    return slot();\n}\n",
          "core/links/Receiver.h": "IFrameInput* currentReceiver();\n",
          "protocol/PostChangeServices.h": "class IUploadRequests;\nIUploadRequests& uploadRequests();\n",
          "params/ParamInitServices.cpp": "IParamInitServices& paramInitServices() { return s; }\n"
          "IParamInitServices& handedParamInitServices(IParamInitServices* h) { return *h; }\n",
          "model/Effects.h": "IModelServices& effectsTarget();\n",
          "app/Wiring.cpp": "ISaveRequests& appSaves() { return s; }\n"}, None, 5),
        ("an accessor of the command context, and a second name for it in a family",
         {"commands/base/CommandContext.h": "class ICommandContext;\nICommandContext& commandContext();\n",
          "commands/device/Current.h": "ICommandContext* currentContext();\n",
          "commands/device/Read.cpp": "void f() { handedContext().model(); }\nICommandContext& c = call.context;\n"},
         None, 2),
        # A slot by its shape, under any name: what holds a process-wide,
        # swappable pointer to an interface below app. A renamed slot class
        # (a template of an atomic pointer and its swap), a function-static
        # atomic interface pointer with its installer, interface pointers at
        # namespace scope, per thread, in a class static, made by auto, and a
        # class named as a slot are refused.
        ("a renamed slot class",
         {"util/Holder.h": "template <typename T>\nclass CHolder {\npublic:\n"
          "    explicit CHolder(T& none) : m_now(&none) {}\n"
          "    T* swap(T* next) { return m_now.exchange(next); }\n    T& now() const { return *m_now.load(); }\n"
          "private:\n    std::atomic<T*> m_now;\n};\n",
          "core/Current.cpp": "ICoreServices& current() {\n    static CHolder<ICoreServices> held(unwired());\n"
          "    return held.now();\n}\n"}, None, 2),
        ("a function-static atomic interface pointer and its installer",
         {"media/Current.cpp": "IJobRunner* useRunner(IJobRunner* next) {\n"
          "    static std::atomic<IJobRunner*> current{nullptr};\n    return current.exchange(next);\n}\n"},
         None, 2),
        ("interface pointers at namespace scope, per thread, in a class, made by auto",
         {"util/Globals.cpp": "IFoo* g_foo = nullptr;\nthread_local ILog* t_log = nullptr;\n"
          "std::shared_ptr<IBar> g_bar;\nstruct SHeld {\n    static inline std::atomic<IBaz*> s_baz{nullptr};\n};\n"
          "static auto* g_made = new std::atomic<platform::IQux*>(nullptr);\n"}, None, 5),
        ("a class named as a slot", {"core/ServiceSlot.h": "class CServiceSlot {\npublic:\n    void put(int);\n};\n"},
         None, 1),
        ("no slot: const holders, an object's handed member, a handed form, a record, app's own",
         {"util/Ok.cpp": "IFoo* const kNone = nullptr;\nconst std::shared_ptr<IBar> kBar;\n"
          "IFoo& handedFoo(IFoo* handed) { return *handed; }\nvoid f() {\n    IFoo* local = nullptr;\n}\n",
          "core/system/Timer.h": "class CTimer {\npublic:\n    void start(ICoreServices& s) { m_services = &s; }\n"
          "private:\n    std::atomic<ICoreServices*> m_services{nullptr};\n};\n",
          "model/board/BoardPlug.h": "struct SChipVersionOfSlot {\n    int slot;\n};\n",
          "app/Links.h": "class CLinks {\n    IUploadRequests* swap(IUploadRequests* u) { return m_u.exchange(u); }\n"
          "    std::atomic<IUploadRequests*> m_u{nullptr};\n};\nstd::atomic<IFoo*> g_app{nullptr};\n"}, None, 0),
        # Only a slot entry lets one through, with its reason; a state entry
        # does not, and a slot entry that matches nothing is refused.
        ("a slot listed as state only",
         {"util/Hold.cpp": "std::atomic<IFoo*> g_foo{nullptr};\n"},
         "[permanent]\nstate/once util/Hold.cpp g_foo -- held\n", 1),
        ("a listed slot and its installer, and a stale slot entry",
         {"platform/Shell.cpp": "std::atomic<ITools*> g_tools{nullptr};\n"
          "ITools* installTools(ITools* t) {\n    return g_tools.exchange(t);\n}\n"},
         "[permanent]\nstate/once platform/Shell.cpp g_tools -- the tools\nslot platform/Shell.cpp g_tools -- the tools\n"
         "slot platform/Shell.cpp installTools -- their installer\nslot platform/Shell.cpp g_gone -- gone\n", 1),
        # A component handed out by a function-static accessor, under any
        # name, by pointer or reference, made at once or by a lambda; listed
        # state does not let it through, the allow-list's accessor entry does.
        ("a component's instance accessor",
         {"core/links/Lines.h": "class CSerialLines {\npublic:\n    void openAll();\n};\n",
          "core/links/Lines.cpp": "CSerialLines* getSerialLines() {\n    static CSerialLines* lines = [] {\n"
          "        auto* made = new CSerialLines();\n        made->openAll();\n        return made;\n    }();\n"
          "    return lines;\n}\n"},
         "[permanent]\nstate/once core/links/Lines.cpp getSerialLines::lines -- the lines\n", 1),
        ("a component's state behind a static member function",
         {"monitor/Bus.h": "class CBus {\npublic:\n    template <class T>\n    struct TypeState {\n        int n;\n    };\n"
          "    template <class T>\n    static TypeState<T>& state() {\n        static TypeState<T> typeState;\n"
          "        return typeState;\n    }\n    static int count() {\n        static int n = 0;\n        return n;\n    }\n};\n"},
         "[permanent]\nstate/registry monitor/Bus.h state::typeState -- the registries\n"
         "state/once monitor/Bus.h count::n -- a count\n", 1),
        ("a stand-in under another name",
         {"platform/Sim.h": "class SimulatedChip {\npublic:\n    void inject();\n};\n",
          "platform/Sim.cpp": "SimulatedChip& chip() {\n    static SimulatedChip instance;\n    return instance;\n}\n"
          "std::unique_ptr<SimulatedChip> makeChip() { return std::make_unique<SimulatedChip>(); }\n"}, None, 1),
        # The main loop is built by app and handed in: a getter of its own,
        # with its instance, is refused as soon as no entry lists it.
        ("the main loop by a getter of its own",
         {"core/mainloop/Libevent.h": "class CLibevent {\npublic:\n    void run();\n};\n",
          "core/mainloop/Libevent.cpp": "CLibevent* getLibevent() {\n"
          "    static CLibevent* instance = new CLibevent();\n    return instance;\n}\n"},
         None, 1),
        ("an accessor the allow-list names",
         {"core/Loop.h": "class CLoop {\npublic:\n    void run();\n};\n",
          "core/Loop.cpp": "CLoop* getLoop() {\n    static CLoop* loop = new CLoop();\n    return loop;\n}\n"},
         "[permanent]\nstate/root core/Loop.cpp getLoop::loop -- the loop\n"
         "[temporary]\naccessor core/Loop.cpp getLoop -- handed in by work under way\n", 0),
        # A function-static made from what its caller hands keeps the first
        # caller's: refused anywhere, app too, whatever the allow-list says.
        ("a lane that keeps the first caller's services",
         {"app/Services.cpp": "const std::shared_ptr<CJobLane>& monitoringLane(CAppServices& services) {\n"
          "    static const std::shared_ptr<CJobLane> lane =\n"
          "        CJobLane::create(\"switch\", [&services](const Job& job) { return services.runJob(job); });\n"
          "    return lane;\n}\n"},
         "[permanent]\nstate/root app/Services.cpp monitoringLane::lane -- the lane\n", 1),
        ("a member's static made from this, in a body and in a class body",
         {"core/Pool.cpp": "CLane& CPool::lane() {\n    static CLane lane([this] { drain(); });\n    return lane;\n}\n",
          "core/Pool.h": "class CPool {\npublic:\n    int& hits(int start) {\n"
          "        static int counted = start;\n        return counted;\n    }\n};\n"}, None, 2),
        ("function-statics made from no parameter",
         {"util/Names.cpp": "int next(int step) {\n    static std::atomic<int> counter{0};\n"
          "    return counter += step;\n}\n"
          "const std::string& label(int kind) {\n    static const std::string text = \"kind\";\n    return text;\n}\n"
          "void each(const std::vector<int>& items) {\n    static const auto pick = [](int item) { return item; };\n"
          "    for (int item : items) pick(item);\n}\n"}, None, 0),
        ("the honest kinds, records, members, app",
         {"core/Kinds.h": "class CUnwiredDoor {};\nclass Mutex {};\nclass CLogBudget {};\nstruct SReadings {};\n"
          "class CThing {};\nclass CAppContext {};\nclass CFrameRegistry {};\n",
          "core/Kinds.cpp": "IDoor& unwiredDoor() {\n    static CUnwiredDoor door;\n    return door;\n}\n"
          "Mutex& guard() {\n    static Mutex m;\n    return m;\n}\n"
          "CLogBudget& refusals() {\n    static CLogBudget budget{1};\n    return budget;\n}\n"
          "SReadings& readings() {\n    static SReadings r;\n    return r;\n}\n"
          "CFrameRegistry& registry() {\n    static CFrameRegistry r;\n    return r;\n}\n"
          "CThing& CService::blank() {\n    static CThing t;\n    return t;\n}\n"
          "CThing& pick(int i) {\n    static CThing t;\n    return t;\n}\n"
          "const CThing& table() {\n    static CThing t;\n    return t;\n}\n"
          "std::map<int, CThing>& cache() {\n    static std::map<int, CThing> c;\n    return c;\n}\n",
          "app/Context.cpp": "CAppContext* getAppContext() {\n    static CAppContext c;\n    return &c;\n}\n"}, None, 0),
        # Needless includes of the headers that pull the whole state.
        ("a needless state include", {**state, "model/Post.h": '#include "model/state/DeviceSimulatorHelper.h"\n'
                                      "struct SUpload { int codes; };\n"}, None, 1),
        ("a needless include through another header",
         {**state, "model/Post.h": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "struct SUpload { CDeviceSimulatorHelper* m; };\n",
          "monitor/Job.cpp": '#include "model/Post.h"\nint f() { return 1; }\n'}, None, 1),
        ("state includes that are used", {**state, "app/Uses.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
                                          "int f(CDeviceSimulatorHelper& m) { return m.getDeviceParam(); }\n",
                                          "commands/output_group/Freeze.cpp": '#include "model/output_group/OutputGroup.h"\n'
                                          "void f(X* g) { g->setFreezeScreen(1); }\n"}, None, 0),
        # The FPGA code reads the views it is handed, never the whole
        # run-time state: by its name (a declaration too), by an alias the
        # tree declares, or by a header reaching its definition.
        ("the whole state named in fpga", {**state, "fpga/Rows.cpp": "class CDeviceSimulatorHelper;\n"
                                           "struct SCall {\n    const CDeviceSimulatorHelper& model;\n};\n"}, None, 2),
        ("the whole state in fpga under an alias, through another header",
         {**state, "model/state/Alias.h": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "using CRunTime = CDeviceSimulatorHelper;\ntypedef CRunTime CState;\n",
          "fpga/Rows.cpp": '#include "model/state/Alias.h"\nint f(const CState& m);\n'}, None, 2),
        ("the whole state in upgrade and in media, by name and by a header reaching it",
         {**state, "upgrade/Flash.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "void clear(CDeviceSimulatorHelper& m) { m.getDeviceParam(); }\n",
          "media/Osd.h": "class CDeviceSimulatorHelper;\nvoid draw(const CDeviceSimulatorHelper& m);\n"}, None, 4),
        ("the whole state in jobs, in their links and by a header reaching it",
         {**state, "jobs/Links.h": "class CDeviceSimulatorHelper;\nstruct SLinks {\n    CDeviceSimulatorHelper* model;\n};\n",
          "jobs/Load.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "void load(CDeviceSimulatorHelper& m) { m.getDeviceParam(); }\n"}, None, 4),
        ("a view in fpga, a comment, the state elsewhere",
         {**state, "model/state/View.h": "class IView {\npublic:\n    virtual int device() const = 0;\n};\n",
          "fpga/Rows.cpp": '#include "model/state/View.h"\n// not CDeviceSimulatorHelper here\n'
          "int f(const IView& m) { return m.device(); }\n",
          "commands/device/View.cpp": '#include "model/state/View.h"\n'
          "void f(IView& model);  // not CDeviceSimulatorHelper\n",
          "app/Uses.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "int f(CDeviceSimulatorHelper& m) { return m.getDeviceParam(); }\n",
          "params/load/LoadParam.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "void load(CDeviceSimulatorHelper& m) { m.getDeviceParam(); }\n"}, None, 0),
        # A command reads the state through its context's view; in params
        # only the whole-state holders may reach it.
        ("the whole state in commands and in a params store, by name and by a header reaching it",
         {**state, "commands/device/State.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "void f(CDeviceSimulatorHelper& model);\n",
          "params/mapping/StoreBoard.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "void store(const CDeviceSimulatorHelper& m);\n"}, None, 4),
        ("the whole state in the protocol, by a header reaching it and by name",
         {**state, "protocol/datablocks/Block.cpp": '#include "model/state/DeviceSimulatorHelper.h"\n'
          "uint32_t build(const CDeviceSimulatorHelper& m) { return m.getDeviceParam(); }\n"}, None, 2),
    ]
    for what, files, allowlist_text, expected in state_cases:
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, files)
            found = check(tmp, None, allowlist_text)
        failed = case_failed(what, found, expected) or failed
    # Model writes by kind: a non-const member of the model defined in a
    # .cpp begins with the loop-thread assertion or a helper that does.
    family = {"model/output_group/Osd.h": "class COsd {\npublic:\n    static bool known(int id);\n"
              "    bool setA(int v);\n};\n#define OSD_SET(f, v) ([&] { TAMRIK_ASSERT_LOOP_THREAD(); f = v; }())\n"}
    write_cases = [
        ("a setter without the assertion", {"model/state/Rec.cpp": "bool CRec::setA(int v) {\n    m_a = v;\n"
                                             "    return true;\n}\n"}, 1),
        ("setters that assert, directly, by a helper, by a macro",
         {**family, "model/output_group/Osd.cpp": "void COsd::entry() {\n    TAMRIK_ASSERT_LOOP_THREAD();\n}\n"
          "bool COsd::setA(int v) { entry(); m_a = v; return true; }\n"
          "bool COsd::setB(int v) { return OSD_SET(m_b, v); }\n"
          "void COsd::reset() { setA(0); m_c = 0; }\n"}, 0),
        ("the assertion after a write", {"model/board/Port.cpp": "void CPort::reset(bool keep) {\n    m_a = 0;\n"
                                         "    TAMRIK_ASSERT_LOOP_THREAD();\n}\n"}, 1),
        ("const members, constructors, destructors, statics, free functions",
         {**family, "model/output_group/Osd.cpp": "int COsd::count() const { return m_n; }\n"
          "COsd::COsd(int a) : m_a(a), m_f([] { return 1; }) { m_b = 0; }\nCOsd::~COsd() { m_b = 0; }\n"
          "bool COsd::known(int id) { return id > 0; }\nnamespace {\nint helper(int a) { return a; }\n}\n"
          "const std::vector<int>& COsd::list(int a) const {\n    return m_list;\n}\n"}, 0),
        ("a non-const getter that can hand out the record", {"model/state/Rec.cpp":
                                                             "std::vector<int>& CRec::list() { return m_list; }\n"}, 1),
        ("outside the model", {"jobs/Job.cpp": "void CJob::setA(int v) { m_a = v; }\n"}, 0),
        # The same rule for members defined in a header, in the class body or
        # inline after it.
        ("a setter in a class body without the assertion",
         {"model/board/Port.h": "class CPort {\npublic:\n    int get() const { return m_a; }\n"
          "    void setA(int v) { m_a = v; }\n    struct SInner {\n        void setB(int v) { b = v; }\n    };\n};\n"}, 2),
        ("an inline setter after the class without the assertion",
         {"model/board/Port.h": "class CPort {\npublic:\n    void setA(int v);\n};\n"
          "inline void CPort::setA(int v) {\n    m_a = v;\n}\n"}, 1),
        ("header members that assert, directly, by a helper, by a macro, and those left out",
         {**family, "model/output_group/Group.h": "class CGroup {\npublic:\n"
          "    CGroup() { m_a = 0; }\n    ~CGroup() { m_a = 0; }\n    static int count() { return 1; }\n"
          "    int a() const { return m_a; }\n    void setA(int v) { TAMRIK_ASSERT_LOOP_THREAD(); m_a = v; }\n"
          "    void reset() { setA(0); }\n    bool setB(int v) { return OSD_SET(m_b, v); }\n"
          "    COsd& osd() { return m_osd; }\n    template <typename T>\n    void set(T& f, T v) {\n"
          "        TAMRIK_ASSERT_LOOP_THREAD();\n        f = v;\n    }\n    void setC(int v) { set(m_c, v); }\n};\n"}, 0),
        ("a header accessor handing out a record that is not a part",
         {"model/state/Rec.h": "class CRec {\npublic:\n    std::vector<int>& list() { return m_list; }\n"
          "    CLane& lane() { return m_lane; }\n};\n"}, 2),
    ]
    for what, files, expected in write_cases:
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, files)
            found = check(tmp)
        failed = case_failed(what, found, expected) or failed
    # A header names what it uses from the header check's precompiled
    # standard headers by its own include; comments and source files do not
    # count.
    precompiled_cases = [
        ("util/Uses.h", "#include <map>\nstd::map<int, int> m;\nstd::atomic<int> a;\nstd::optional<int> o;\n",
         ["atomic", "optional"]),
        ("util/Whole.h", "#include <atomic>\n#include <optional>\n// std::map<int, int> in a comment\n"
         "std::atomic<int> a;\nstd::optional<int> o;\nconst char* t = \"std::set<int>\";\n", []),
        ("util/Uses.cpp", "std::chrono::milliseconds d;\nstd::deque<int> q;\n", []),
        ("core/Wait.h", "#include \"core/Other.h\"\nstd::chrono::milliseconds d;\nstd::unique_lock<M> l;\n",
         ["mutex", "chrono"]),
    ]
    for rel, text, expected in precompiled_cases:
        found = precompiled_include_problems(rel, text)
        if sorted(found) != sorted(expected):
            print(f"self-test {rel}: names {found}, expected {expected}")
            failed = True
    with tempfile.TemporaryDirectory() as tmp:
        write_tree(tmp, {"util/A.h": "std::array<int, 2> a;\n", "util/A.cpp": "std::array<int, 2> b;\n"})
        failed = case_failed("the precompiled headers over a tree", precompiled_include_tree_problems(tmp), 1) or failed
        write_tree(tmp, {"Modules.cmake": "target_precompile_headers(tamrik_header_check_${name} PRIVATE <string>\n"
                                          "  <atomic> <span>)\n"})
        failed = case_failed("a precompiled header the layer check does not know",
                             precompiled_list_problems(os.path.join(tmp, "Modules.cmake")), 1) or failed
    print("self-test failed" if failed else "self-test passed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    docs_file = os.path.join(os.path.dirname(os.path.abspath(argv[1])), "docs", "commands.md")
    allowlist_text = ""
    if os.path.isfile(ALLOWLIST_FILE):
        with open(ALLOWLIST_FILE, encoding="utf-8") as f:
            allowlist_text = f.read()
    problems = check(argv[1], docs_file, allowlist_text)
    problems.extend(precompiled_include_tree_problems(argv[1]))
    problems.extend(precompiled_list_problems(os.path.join(os.path.dirname(os.path.abspath(argv[1])),
                                                           "cmake", "Modules.cmake")))
    if not os.path.isfile(ALLOWLIST_FILE):
        problems.append(f"{ALLOWLIST_FILE}: missing (the allow-list of process-wide state)")
    for p in problems:
        print(p)
    print(f"{len(problems)} include(s) going up or sideways" if problems else "layering clean")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
