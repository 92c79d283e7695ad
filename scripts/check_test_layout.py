#!/usr/bin/env python3
"""Fails when a test file is not found from the path of what it tests
(docs/testing.md, "Layout"): tests/<module>/<folders>/<name>_test.cpp must
sit in the folder that mirrors a folder of src/<module>/, and <name> must be
the name of a source file of that folder in lower case with underscores
(`TcpHostServer.cpp` -> `tcp_host_server`), or the folder's own name, or
either followed by `_<what>`. The service scenarios (tests/service, named
after the behaviour they drive), the golden sessions, the shared fixtures
and the compile checks are not tests of one source and are not checked.

Also fails when test code reaches a process-wide model (the old getters and
their header, or the fuzz targets' and benchmarks' process model): every
case builds the model it reads (support/OwnModel.h), and the app suite
reads the service's through the application context that owns it.

usage: check_test_layout.py <tests dir> <src dir>
       check_test_layout.py --self-test
"""

import os
import re
import sys
import tempfile

# The self-tests' tree fixture, one copy for both checks.
from check_layers import case_failed, write_tree

# Folders of tests/ that test no one source.
NOT_MIRRORED = {"service", "golden", "support", "compile"}


def snake(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])", "_", name).lower()


def named_after(name, stem):
    return name == stem or name.startswith(stem + "_")


def layout_problems(tests_dir, src_dir):
    problems = []
    for root, _, files in os.walk(tests_dir):
        rel_dir = os.path.relpath(root, tests_dir).replace(os.sep, "/")
        folders = [] if rel_dir == "." else rel_dir.split("/")
        for file_name in sorted(files):
            if not file_name.endswith(".cpp"):
                continue
            rel = "/".join(folders + [file_name])
            if folders and folders[0] in NOT_MIRRORED:
                continue
            if not file_name.endswith("_test.cpp"):
                if "test" in file_name:
                    problems.append(f"tests/{rel}: a test file's name ends in _test.cpp")
                continue
            if not folders:
                problems.append(f"tests/{rel}: a test sits in the folder of the module it tests")
                continue
            name = file_name[: -len("_test.cpp")]
            mirrored = os.path.join(src_dir, *folders)
            if not os.path.isdir(mirrored):
                problems.append(f"tests/{rel}: src/{'/'.join(folders)} does not exist (a test's folder mirrors"
                                " its source's)")
                continue
            stems = {snake(os.path.splitext(entry)[0]) for entry in os.listdir(mirrored)
                     if entry.endswith((".cpp", ".h"))}
            stems.add(folders[-1])
            if not any(named_after(name, stem) for stem in stems):
                problems.append(f"tests/{rel}: named after no source file of src/{'/'.join(folders)} and not"
                                " after the folder")
    return problems


# Where test code may reach a process-wide model: the one the fuzz targets
# and benchmarks build, which have no cases.
PROCESS_MODEL_ALLOWED = ("support/ProcessModel.h", "support/process_model/")
PROCESS_MODEL_REACH = re.compile(
    r'#\s*include\s*"app/ProcessModel\.h"'
    # Any call but a member's (a case's own model's tree): a qualified one
    # (::getDeviceSimulator(), testsupport::processModel()) is the same door.
    r"|(?<![\w.])(?<!->)(?:getDeviceSimulatorHelper|getDeviceSimulator|installProcessModel|processModel)\s*\("
    r"|\bg_deviceSimulatorHelper\b")


def process_model_problems(tests_dir):
    problems = []
    for root, _, files in os.walk(tests_dir):
        for file_name in sorted(files):
            if not file_name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, file_name)
            rel = os.path.relpath(path, tests_dir).replace(os.sep, "/")
            if rel.startswith(PROCESS_MODEL_ALLOWED):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                code = re.sub(r"//.*", "", f.read())
            if PROCESS_MODEL_REACH.search(code):
                problems.append(f"tests/{rel}: reaches the process-wide model (a case builds its own:"
                                " support/OwnModel.h)")
    return problems


def self_test():
    cases = [
        ("a file's test beside its mirror", {"src/core/links/TcpHostServer.cpp": "", "tests/core/links/"
                                             "tcp_host_server_test.cpp": ""}, 0),
        ("a second file of the same source", {"src/core/links/SerialPortManager.cpp": "",
                                              "tests/core/links/serial_port_manager_line_end_test.cpp": ""}, 0),
        ("a test named after its folder", {"src/core/loop/Libevent.cpp": "", "tests/core/loop/loop_test.cpp": ""},
         0),
        ("a scenario, a golden session, a fixture", {"tests/service/stop_test.cpp": "",
                                                     "tests/golden/x_test.cpp": "",
                                                     "tests/support/Fixture.cpp": ""}, 0),
        ("a prefix that is no folder", {"src/core/links/TcpHostServer.cpp": "",
                                        "tests/core/hostlink_tcp_server_test.cpp": ""}, 1),
        ("a module's code tested from another module", {"src/util/Wire.cpp": "", "tests/core/wire_test.cpp": ""},
         1),
        ("a folder src does not have", {"src/util/Wire.cpp": "", "tests/util/bytes/wire_test.cpp": ""}, 1),
        ("a test at the top of tests", {"tests/wire_test.cpp": ""}, 1),
        ("a test file without the ending", {"src/util/Wire.cpp": "", "tests/util/wire_tests.cpp": ""}, 1),
        # A process-wide model, in any suite (app's reads the application context's).
        ("the app suite on a process-wide model", {"src/app/AppModel.cpp": "", "tests/app/app_model_test.cpp":
                                                   '#include "app/ProcessModel.h"\nauto* m = getDeviceSimulator();\n',
                                                   "tests/app/app_context_test.cpp":
                                                   "auto& m = getAppContext()->model();\n",
                                                   "tests/support/process_model/ProcessModel.cpp":
                                                   "CDeviceSimulatorHelper& processModel() { return m; }\n"}, 1),
        ("a fixture on the installed model", {"tests/fpga/param_TestSupport.h":
                                              "Fixture() : F(*getDeviceSimulatorHelper()) {}\n"}, 1),
        ("a test including its header", {"src/fpga/Frames.cpp": "", "tests/fpga/frames_test.cpp":
                                         '#include "app/ProcessModel.h"\n'}, 1),
        ("a fake reading the old global", {"tests/support/Fake.h": "auto* m = g_deviceSimulatorHelper;\n"}, 1),
        ("qualified calls of the getters", {"tests/support/Fake.h": "auto* m = ::getDeviceSimulatorHelper();\n",
                                            "tests/support/Other.h": "auto& p = testsupport::processModel();\n",
                                            "tests/support/Own.h": "auto* t = model->getDeviceSimulator();\n"}, 2),
        ("a case's own model's tree", {"src/model/DeviceModel.cpp": "", "tests/model/device_model_test.cpp":
                                       "EXPECT_EQ(own.state.getDeviceSimulator(), t); // not getDeviceSimulator()\n"},
         0),
    ]
    failed = False
    for what, files, expected in cases:
        with tempfile.TemporaryDirectory() as tmp:
            write_tree(tmp, files)
            os.makedirs(os.path.join(tmp, "tests"), exist_ok=True)
            os.makedirs(os.path.join(tmp, "src"), exist_ok=True)
            found = layout_problems(os.path.join(tmp, "tests"), os.path.join(tmp, "src"))
            found += process_model_problems(os.path.join(tmp, "tests"))
        failed = case_failed(what, found, expected) or failed
    print("self-test failed" if failed else "self-test passed")
    return 1 if failed else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(__doc__)
        return 2
    problems = layout_problems(argv[1], argv[2])
    for problem in problems:
        print(problem)
    print(f"{len(problems)} test file(s) not found from their source's path" if problems else
          "every test file mirrors its source")
    reaches = process_model_problems(argv[1])
    for problem in reaches:
        print(problem)
    print(f"{len(reaches)} test file(s) reach the process-wide model" if reaches else
          "no test file reaches a process-wide model")
    return 1 if problems or reaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
