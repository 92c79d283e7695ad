#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of a module it may not
use: dependencies point down only (see docs/architecture.md). Modules of one
layer do not include each other. Inside src/model the folders keep an order
of their own (MODEL_LEVELS). Also fails when code under src/commands
calls a process-wide service or request accessor, calls the router's send
side (frameOutput()), names the FPGA parameter-block driver
(CFpgaParamLink) or includes a header of src/fpga other than the constant
headers docs/commands.md lists (COMMAND_FPGA_HEADERS, which include no
other header of src/fpga): a command reaches the services and the FPGA only
through its command context, so no list of send functions is kept. And
fails when a module calls the slot accessor of another module's service
interface (SLOT_ACCESSORS) anywhere but in app/: a sibling gets what it
needs as a narrow interface handed over by its owner, wired in app/.
And fails when code outside src/core/loop reaches the main loop past its
one door (core/loop/LoopCall.h: postToLoop and its blocking form
runOnLoop): the loop object's own post or postAndWait, or a LoopRunner
handed around as a parameter; above the core, nor a runner of work under
another name (ModelThreadRunner, a std::function<bool(std::function<void()>)>
member or parameter). And fails when code under src/model calls
the model's services (modelServices()) or the executor of its effects
(carryOutModelEffects) anywhere but in model/ModelServices.h/.cpp: the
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
And fails when code catches std::bad_alloc outside core/threads/WorkBoundary.h:
every thread's boundary runs its work through that one home.
And fails on the standard threads, locks and waits (std::mutex and its
guards, std::condition_variable, std::thread, .join(), std::this_thread's
sleeps, futures, spdlog's blocking queue) outside their one home,
platform/Locks.h and platform/Thread.h (LOCK_KINDS).

    check_layers.py SRC_DIR     check the tree, list every offending include
                                (docs/commands.md beside SRC_DIR must name
                                each constant header)
    check_layers.py --self-test prove the check fails on an upward and a
                                sideways include, an accessor call, an fpga
                                header and the router from a command, and
                                passes a clean tree
"""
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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# The process-wide accessors no command may call.
ACCESSORS = re.compile(
    r"\b(coreServices|modelServices|protocolServices|paramsServices|networkServices|"
    r"paramSaveRequests|uploadRequests|getDeviceSimulatorHelper|getDeviceSimulator|getLibevent|"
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


# TEMPORARY (emptied by the lead at merge): the old process model names'
# header, which the code below app that is not yet handed its model includes
# while the callers move to what they are handed. Never inside src/model.
PROCESS_MODEL_HEADER = "app/ProcessModel.h"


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
# module that declares each. Only that module (the lower one calling up
# through its own interface) and app/ (which installs the implementation)
# may call one. Not listed: the router's frame slots (frameInput,
# frameOutput), core's own object that every module sends through, and the
# command context (commandContext), the command pattern's door that its
# runner and the command families read.
SLOT_ACCESSORS = {
    "networkServices": "util",
    "coreServices": "core",
    "modelServices": "model",
    "protocolServices": "protocol",
    "paramSaveRequests": "params",
    "uploadRequests": "protocol",
    "paramsServices": "params",
    "paramInitServices": "params",
    "processJobServices": "jobs",
}
SLOT_CALL = re.compile(r"(?<![\w.>:])(" + "|".join(SLOT_ACCESSORS) + r")\s*\(\s*\)")

def slot_call_problems(rel, source, number, code):
    """A call of another module's slot accessor on one line of code."""
    if source == "app":
        return []
    problems = []
    for call in SLOT_CALL.finditer(code):
        name = call.group(1)
        owner = SLOT_ACCESSORS[name]
        if source == owner:
            continue
        if rel.startswith("commands/") and ACCESSORS.search(call.group(0)):
            continue  # the command rule below refuses it already
        problems.append(f"{rel}:{number}: {source} may not call {name}() of {owner}"
                        " (take a narrow interface from its owner, wired in app)")
    return problems


# The model returns its effects; only the service door itself calls up.
MODEL_SERVICE_CALL = re.compile(r"(?<![\w.>:])(modelServices\s*\(\s*\)|carryOutModelEffects\s*\()")
MODEL_SERVICE_DOOR = ("model/ModelServices.h", "model/ModelServices.cpp")


def model_effect_problem(rel, code):
    """A call from inside the model up through its services, on one line."""
    if not rel.startswith("model/") or rel in MODEL_SERVICE_DOOR:
        return None
    found = MODEL_SERVICE_CALL.search(code)
    return found.group(1).rstrip("(").strip() if found else None


# The loop's own queue calls and the runner type: core/loop/LoopCall.h wraps
# them, and only core/loop may name them.
LOOP_BYPASS = re.compile(r"getLibevent\(\)\s*->\s*post\w*\s*\(|\bpostAndWait\s*\(|\bLoopRunner\b")
# A runner of work handed in under another name: the type a blocking runner
# has (a function taking work, answering whether it ran), however spelled,
# or the old alias. Above the core the loop is reached through LoopCall.h
# only; tests install a CScopedLoopRunner.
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


def route_write_problem(rel, code):
    """A write to a frame route's field on one line, outside src/core."""
    if rel.startswith("core/"):
        return None
    found = ROUTE_FIELD_WRITE.search(code)
    return found.group(0).rstrip("=+-").strip() if found else None


def loop_door_problem(rel, code):
    """A way onto the main loop past postToLoop and runOnLoop on one line."""
    if rel.startswith("core/loop/"):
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
LOG_LAYER = ("platform/Log.", "platform/LogUnbudgeted.", "core/logging/")
UNBUDGETED_LOG = re.compile(
    r'^\s*#\s*include\s*["<](?:platform/LogUnbudgeted\.h|spdlog/[^">]*)[">]'
    r"|\bspdlog\s*::"
    r"|\blogging\s*::\s*v?write\s*\("
    r"|\bnamespace\s+logging\b")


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
# (core/threads/WorkBoundary.h): every boundary runs its work through it.
ALLOCATION_CATCH = re.compile(r"\bcatch\s*\(\s*(const\s+)?(std\s*::\s*)?bad_alloc\b")
ALLOCATION_CATCH_HOME = "core/threads/WorkBoundary.h"


def allocation_catch_problem(rel, code):
    """A catch of std::bad_alloc outside the boundary's home."""
    if rel == ALLOCATION_CATCH_HOME or not ALLOCATION_CATCH.search(code):
        return None
    return "catch std::bad_alloc (run the work through core/threads/WorkBoundary.h)"


def allowed(source_module, target_module, source_path="", target_path=""):
    if source_module == target_module:
        if source_module == "model" and source_path and target_path:
            return model_level(target_path) <= model_level(source_path)
        return True
    return LAYER_OF[target_module] < LAYER_OF[source_module]


def check(src_dir, docs_file=None):
    problems = fpga_header_problems(src_dir, docs_file)
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src_dir).replace(os.sep, "/")
            source = module_of(rel)
            if source is None:
                continue  # main.cpp: the process entry may use everything
            with open(full, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//", 1)[0]
                    problems.extend(slot_call_problems(rel, source, number, code))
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
                                        " (onto the loop through postToLoop or runOnLoop only)")
                    caught = allocation_catch_problem(rel, code)
                    if caught:
                        problems.append(f"{rel}:{number}: {source} may not {caught}")
                    for raw in lock_home_problems(rel, code):
                        problems.append(f"{rel}:{number}: {source} may not use {raw}"
                                        " (threads, locks and waits have one home: platform/Locks.h, platform/Thread.h)")
                    route_write = route_write_problem(rel, code)
                    if route_write:
                        problems.append(f"{rel}:{number}: {source} may not write {route_write}"
                                        " (only the core changes a route: take route.withDescriptor(fd))")
                    raw_creator = raw_creator_problem(rel, code)
                    if raw_creator:
                        problems.append(f"{rel}:{number}: {source} may not use {raw_creator}"
                                        " (a job names its creator by a CJobCreator, a weak handle)")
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
                    if m.group(1) == PROCESS_MODEL_HEADER and source != "model":
                        continue
                    if not allowed(source, target, rel, m.group(1)):
                        problems.append(f"{rel}:{number}: {source} may not include \"{m.group(1)}\" ({target})")
                    elif (rel.startswith("commands/") and target == "fpga"
                          and m.group(1) not in COMMAND_FPGA_HEADERS):
                        problems.append(f"{rel}:{number}: {source} may not include \"{m.group(1)}\""
                                        " (the FPGA through the command context only; constants from"
                                        f" {', '.join(COMMAND_FPGA_HEADERS)})")
    return problems


def self_test():
    cases = [
        ("model/Clean.cpp", '#include "core/loop/Libevent.h"\n#include "model/X.h"\n', 0),
        ("core/Up.cpp", '#include "app/AppContext.h"\n', 1),
        # The folders of core and params belong to their module.
        ("core/loop/Side.cpp", '#include "core/frames/FrameRouter.h"\n#include "core/CoreServices.h"\n', 0),
        ("params/load/Side.cpp", '#include "params/save/BaseSaveParam.h"\n#include "core/loop/LoopCall.h"\n', 0),
        ("core/links/Up.cpp", '#include "params/load/LoadParam.h"\n', 1),
        ("protocol/Side.cpp", '#include "fpga/FrameSender.h"\n', 1),
        ("commands/device/Side.cpp", '#include "commands/output_group/W.h"\n', 1),
        ("commands/device/Down.cpp", '#include "monitor/M.h"\n#include "protocol/P.h"\n', 0),
        ("commands/output_group/Down.cpp", '#include "commands/base/HostCommand.h"\n', 0),
        ("commands/base/Up.cpp", '#include "commands/device/LoginCommands.h"\n', 1),
        ("commands/device/Call.cpp", "void f() { coreServices().runJob(job); }\n", 1),
        ("commands/output_group/Model.cpp", "auto& m = *g_deviceSimulatorHelper;\n", 1),
        ("commands/device/Said.cpp", "// never coreServices() here\nvoid g(ICommandContext& c) { c.runJob(j); }\n", 0),
        # A job's creator by a raw pointer or reference, anywhere but the job type's own header.
        ("upgrade/Job.h", "Job(int type, CEventCreator* creator);\n", 1),
        ("params/load/Wait.cpp", "bool post(CEventCreator &creator);\n", 1),
        ("media/Job.h", "Job(CJobCreator creator);\nclass W : public CEventCreator {};\n", 0),
        ("core/workers/Worker.h", "CJobCreator(CEventCreator*) = delete;\n", 0),
        ("app/Wiring.cpp", "void f() { coreServices().runJob(job); }\n", 0),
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
        # Another module's slot accessor: refused outside its module and app.
        ("jobs/Side.cpp", "void f() { modelServices().pausePresetCycling(); }\n", 1),
        ("fpga/Side.cpp", "void f() { modelServices().sendPreviewList(l); }\n", 1),
        ("media/Side.cpp", "void f() { uploadRequests().requestUpload(r); coreServices().runJob(j); }\n", 2),
        ("upgrade/Side.cpp", "void f() { paramsServices().switchMonitoring(0); }\n", 1),
        ("params/Side.cpp", "bool f() { return protocolServices().isCommunicationObject(w, 16); }\n", 1),
        # Allowed: the declaring module calling up, app, a handed interface
        # or a member of the same name, a comment.
        ("model/ModelServices.cpp", "IModelServices& modelServices() { return slot(); }\n"
         "void carryOutModelEffects(const SModelEffects& e) { modelServices().setFanPwm(); }\n", 0),
        ("protocol/Own.cpp", "void f() { uploadRequests().requestUpload(r); }\n", 0),
        ("params/load/Own.cpp", "void f() { paramsServices().initDone(); }\n", 0),
        ("app/Links.cpp", "void f() { uploadRequests().requestUpload(r); modelServices().setFanPwm(); }\n", 0),
        ("jobs/Handed.cpp", "void f() { m_links.uploadRequester().requestUpload(r); c.m_env.uploadRequests(); }\n", 0),
        ("upgrade/Said.cpp", "// not modelServices() here\nvoid f(IUploadRequests& u) { u.requestUpload(r); }\n", 0),
        # The save requester is the params module's: its own calls pass,
        # a job's is refused.
        ("params/backup/Own.cpp", "void f() { paramSaveRequests().requestSave(r); }\n", 0),
        ("jobs/EdidSetJob.cpp", "void f() { paramSaveRequests().requestSave(r); }\n", 1),
        ("commands/base/Up.cpp", "void f() { processJobServices().shuttingDown(); }\n", 1),
        # A command saves through its call, never the context's save.
        ("commands/output_group/Saves.cpp", "void f(CCommandCall& c) { c.context.save({ESaveKind::Basic}); }\n", 1),
        ("commands/device/Saves.cpp", "void f(CCommandCall& c) { c.save({ESaveKind::Basic}); }\n", 0),
        ("commands/base/Call.cpp", "void CCommandCall::save(const R& r) { if (context.save(r)) return; }\n", 0),
        # The model returns its effects: no call up through its services
        # or their executor past model/ModelServices.h/.cpp.
        ("model/board/Own.cpp", "void f() { modelServices().requestUpload(r); }\n", 1),
        ("model/state/Reaction.cpp", "void f() { carryOutModelEffects(g.releaseQuickFile()); }\n", 1),
        ("model/state/Said.cpp", "// not modelServices() here\nSModelEffects f() { e.upload(r); return e; }\n", 0),
        # The model reads no process model, by either name or the pointer,
        # nor includes the old names' header; a member call on its own tree is fine.
        ("model/state/Links.cpp", "bool f() { return g_deviceSimulatorHelper != nullptr; }\n", 1),
        ("model/output_group/Boards.cpp", "CDeviceSimulator* t() { return getDeviceSimulator(); }\n", 1),
        ("model/board/Plug.cpp", "void f() { getDeviceSimulatorHelper()->clearFpgaLayerList(); }\n", 1),
        ("model/board/Tree.cpp", '#include "app/ProcessModel.h"\n', 1),
        ("model/state/Own.cpp", "CDeviceSimulator* t() { return m_state.getDeviceSimulator(); }\n", 0),
        ("model/state/Own.h", "    CDeviceSimulator* getDeviceSimulator() const { return m_tree; }\n", 0),
        ("fpga/Frames.cpp", '#include "app/ProcessModel.h"\n', 0),
        ("params/fpga_reports/Caller.cpp", "void f() { carryOutModelEffects(h.dealHdrStatusChange()); }\n", 0),
        # Onto the loop: postToLoop and runOnLoop only, outside core/loop.
        ("app/Post.cpp", "void f() { getLibevent()->post([] {}); }\n", 1),
        ("params/load/Wait.cpp", "bool f(W w) { return getLibevent()->postAndWait(std::move(w)); }\n", 1),
        ("media/Runner.h", "void send(const LoopRunner& onLoop);\n", 1),
        ("core/links/Udp.cpp", "bool f(W w) { return m_tasks.postAndWait(w); }\n", 1),
        ("jobs/Door.cpp", "void f() { postToLoop([] {}, \"job\"); runOnLoop([] {}); lane.post(w); }\n", 0),
        ("media/Said.cpp", "// not getLibevent()->post( here\n", 0),
        ("core/loop/LoopCall.cpp", "bool f(W w) { return getLibevent()->postAndWait(w); }\nLoopRunner g;\n", 0),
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
        ("fpga/Handed.cpp", "uint8_t f(const CDeviceSimulatorHelper& model) { return model.getDeviceParam().mode(); }\n"
         "// not getDeviceSimulatorHelper() here\n", 0),
        ("protocol/upload/Thread.cpp", "void f() { env.model = getDeviceSimulatorHelper(); }\n", 1),
        ("protocol/HostFrame.cpp",
         "if (CDeviceSimulatorHelper* h = getDeviceSimulatorHelper()) h->setCascadeReplyTarget(t);\n", 1),
        ("protocol/Route.cpp", "bool f() { return protocolServices().hasCascadeLink(); }\n", 0),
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
        ("core/threads/WorkBoundary.h", "} catch (const std::bad_alloc&) {\n", 0),
        ("util/Md5.cpp", "if (!m) throw std::bad_alloc();\n// never catch (const std::bad_alloc&) here\n", 0),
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
    print("self-test failed" if failed else "self-test passed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    docs_file = os.path.join(os.path.dirname(os.path.abspath(argv[1])), "docs", "commands.md")
    problems = check(argv[1], docs_file)
    for p in problems:
        print(p)
    print(f"{len(problems)} include(s) going up or sideways" if problems else "layering clean")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
