#!/usr/bin/env python3
"""Checks scripts/install-deps.sh against what the project runs.

    check_install_deps.py SOURCE_DIR     fails when a script (scripts/*.sh,
        .ci/run), the build (CMakeLists.txt, cmake/) or a test, benchmark or
        fuzz target (a std::system or popen command) runs a program that
        install-deps.sh's PROGRAMS list does not name; also proves that the
        scan finds an unlisted program
    check_install_deps.py --without-root SOURCE_DIR
        runs install-deps.sh as a user who is not root, on a PATH without
        sudo, with packages missing: it must stop with one line naming them,
        and never call apt-get

On a minimal Debian (apt-get install --no-install-recommends) nothing else
pulls a program in, so each one the project runs must be listed.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SHELL_BUILTINS = {
    ".", ":", "[", "[[", "break", "cd", "command", "continue", "declare", "echo", "eval", "exit", "export",
    "false", "getopts", "hash", "jobs", "kill", "local", "printf", "pwd", "read", "readonly", "return", "set",
    "shift", "shopt", "source", "test", "times", "trap", "true", "type", "ulimit", "umask", "unset", "wait",
}
# Words that put the next word in command position.
COMMAND_PREFIXES = {"if", "then", "else", "elif", "do", "while", "until", "!", "time", "exec", "{", "}"}
# Words whose segment holds no command (their body comes after a separator).
NO_COMMAND = {"fi", "done", "for", "case", "esac", "in", "function"}
PROGRAM_NAME = re.compile(r"^[A-Za-z][A-Za-z0-9._+-]*$")
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=")


def shell_segments(text):
    """Splits shell text into simple commands: lists of (word, line). Quoted
    text stays inside its word; command substitutions ($(...)) are segments
    of their own; arithmetic $((...)) holds none but its substitutions;
    comments are dropped."""
    segments = []
    # One frame per open command context: its words so far and the word
    # being read. Context kinds: "cmd", "dq" (inside double quotes), "arith".
    frames = [{"words": [], "word": []}]
    contexts = ["cmd"]
    arith_depth = []
    line = 1
    i = 0
    n = len(text)

    def end_word():
        frame = frames[-1]
        if frame["word"]:
            frame["words"].append(("".join(frame["word"]), line))
            frame["word"] = []

    def end_segment():
        end_word()
        if frames[-1]["words"]:
            segments.append(frames[-1]["words"])
        frames[-1]["words"] = []

    def open_substitution():
        frames[-1]["word"].append("$")
        frames.append({"words": [], "word": []})
        contexts.append("cmd")

    while i < n:
        c = text[i]
        kind = contexts[-1]
        if c == "\n":
            line += 1
        if kind == "array":
            if c == "'":
                close = text.find("'", i + 1)
                i = (n - 1 if close < 0 else close) + 1
                continue
            if c == '"':
                contexts.append("dq")
            elif c == ")":
                contexts.pop()
            elif text.startswith("$(", i):
                kind = "dq"  # the substitution opens below
            if kind == "array":
                i += 1
                continue
        if kind in ("arith", "dq"):
            if text.startswith("$((", i):
                contexts.append("arith")
                arith_depth.append(0)
                i += 3
                continue
            if text.startswith("$(", i):
                open_substitution()
                i += 2
                continue
        if kind == "dq":
            if c == "\\" and i + 1 < n:
                i += 2
                continue
            if c == '"':
                contexts.pop()
            frames[-1]["word"].append(c)
            i += 1
            continue
        if kind == "arith":
            if c == "(":
                arith_depth[-1] += 1
            elif c == ")":
                if arith_depth[-1] == 0 and text.startswith("))", i):
                    contexts.pop()
                    arith_depth.pop()
                    frames[-1]["word"].append("0")
                    i += 2
                    continue
                arith_depth[-1] -= 1
            i += 1
            continue
        # Command context.
        if c == "\\" and i + 1 < n:
            if text[i + 1] == "\n":
                line += 1
            else:
                frames[-1]["word"].append(text[i + 1])
            i += 2
            continue
        if c == "#" and not frames[-1]["word"]:
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "'":
            close = text.find("'", i + 1)
            close = n - 1 if close < 0 else close
            line += text.count("\n", i, close)
            frames[-1]["word"].append(text[i:close + 1])
            i = close + 1
            continue
        if c == '"':
            contexts.append("dq")
            frames[-1]["word"].append(c)
            i += 1
            continue
        if text.startswith("${", i):
            close = text.find("}", i)
            close = n - 1 if close < 0 else close
            frames[-1]["word"].append(text[i:close + 1])
            i = close + 1
            continue
        if text.startswith("$((", i):
            contexts.append("arith")
            arith_depth.append(0)
            frames[-1]["word"].append("$")
            i += 3
            continue
        if text.startswith("$(", i):
            open_substitution()
            i += 2
            continue
        if c == ")" and len(frames) > 1:
            end_segment()
            frames.pop()
            contexts.pop()
            i += 1
            continue
        if c == "(" and "".join(frames[-1]["word"]).endswith("="):
            # An array assignment: its elements are words, not commands.
            contexts.append("array")
            frames[-1]["word"].append("(")
            i += 1
            continue
        if c in ";&|()\n`":
            end_segment()
            i += 1
            continue
        if c in " \t":
            end_word()
            i += 1
            continue
        frames[-1]["word"].append(c)
        i += 1
    end_segment()
    return segments


def commands_of(segment, functions):
    """The program a simple command runs, if it names one."""
    words = [w for w, _ in segment]
    lineno = segment[0][1]
    k = 0
    while k < len(words):
        w = words[k]
        if w in NO_COMMAND:
            return None
        if w in COMMAND_PREFIXES or ASSIGNMENT.match(w) or w.startswith("$") or w.startswith('"$'):
            k += 1
            continue
        if w == "env":
            k += 1
            while k < len(words) and (words[k].startswith("-") or ASSIGNMENT.match(words[k])):
                k += 2 if words[k] == "-u" else 1
            continue
        if w == "command":
            return None  # "command -v x" only asks
        if w in SHELL_BUILTINS or w in functions or not PROGRAM_NAME.match(w):
            return None
        return (w, lineno)
    return None


def shell_programs(text):
    functions = set(re.findall(r"^\s*([A-Za-z_][\w-]*)\s*\(\)\s*\{", text, re.M))
    found = []
    for segment in shell_segments(text):
        program = commands_of(segment, functions)
        if program:
            found.append(program)
    return found


STRING_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def balanced_args(text, open_at):
    depth = 0
    for j in range(open_at, len(text)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                return text[open_at + 1:j]
    return text[open_at + 1:]


def cpp_commands(text):
    """The shell command texts a C++ file hands to std::system or popen: the
    string literals of the argument, or of the statement that builds the
    variable passed, joined with X standing for the computed parts."""
    commands = []
    for m in re.finditer(r"\b(?:std::system|popen)\s*\(", text):
        lineno = text.count("\n", 0, m.start()) + 1
        args = balanced_args(text, m.end() - 1)
        statement = args
        if '"' not in args:
            var = re.search(r"(\w+)\s*\.\s*c_str\s*\(", args)
            if not var:
                continue
            decl = None
            for d in re.finditer(r"\b(?:std::string|auto)\s+" + re.escape(var.group(1)) + r"\s*=", text[:m.start()]):
                decl = d
            if not decl:
                continue
            statement = text[decl.end():text.find(";", decl.end())]
        # Adjacent literals are one string; anything else between two is a
        # computed part.
        command = ""
        last_end = None
        for literal in STRING_LITERAL.finditer(statement):
            if last_end is not None and statement[last_end:literal.start()].strip():
                command += "X"
            command += bytes(literal.group(1), "utf-8").decode("unicode_escape")
            last_end = literal.end()
        commands.append((command, lineno))
    for m in re.finditer(r'\bexec[lv]p\s*\(\s*"([^"]+)"', text):
        commands.append((m.group(1), text.count("\n", 0, m.start()) + 1))
    return commands


def build_programs(source_dir):
    """The programs the build itself runs: the generator, the compilers the
    scripts name, pkg-config, Python, and every find_program."""
    found = [("gcc", "a plain configure"), ("g++", "a plain configure")]  # its default compilers
    texts = []
    for name in ["CMakeLists.txt"] + [os.path.join("cmake", f) for f in sorted(os.listdir(os.path.join(source_dir, "cmake")))]:
        path = os.path.join(source_dir, name)
        if name.endswith((".txt", ".cmake")) and os.path.isfile(path):
            texts.append((name, open(path, encoding="utf-8").read()))
    for name, text in texts:
        for m in re.finditer(r"find_program\s*\(\s*\w+\s+(?:NAMES\s+)?([\w.+-]+)", text):
            found.append((m.group(1), name))
        if "pkg_check_modules" in text:
            found.append(("pkg-config", name))
        if re.search(r"find_package\s*\(\s*Python3[^)]*Interpreter", text):
            found.append(("python3", name))
    for script in sorted(os.listdir(os.path.join(source_dir, "scripts"))):
        if not script.endswith(".sh"):
            continue
        text = open(os.path.join(source_dir, "scripts", script), encoding="utf-8").read()
        if "-G Ninja" in text:
            found.append(("ninja", "scripts/" + script))
        for m in re.finditer(r"-DCMAKE_(?:C|CXX)_COMPILER=([\w.+-]+)", text):
            found.append((m.group(1), "scripts/" + script))
    return found


def listed_programs(install_deps_text):
    m = re.search(r"^PROGRAMS=\((.*?)^\)", install_deps_text, re.S | re.M)
    if not m:
        return {}
    body = re.sub(r"#.*", "", m.group(1))
    return dict(entry.split(":", 1) for entry in body.split())


def called_programs(source_dir):
    """(program, where) for every program the project runs."""
    calls = []
    shell_files = [os.path.join("scripts", f) for f in sorted(os.listdir(os.path.join(source_dir, "scripts")))
                   if f.endswith(".sh")]
    if os.path.isfile(os.path.join(source_dir, ".ci", "run")):
        shell_files.append(os.path.join(".ci", "run"))
    for rel in shell_files:
        text = open(os.path.join(source_dir, rel), encoding="utf-8").read()
        calls.append(("bash" if "bash" in text.splitlines()[0] else "sh", rel + ":1"))
        for program, lineno in shell_programs(text):
            calls.append((program, "%s:%d" % (rel, lineno)))
    for top in ("tests", "bench", "fuzz"):
        for dirpath, _, files in os.walk(os.path.join(source_dir, top)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, f)
                rel = os.path.relpath(path, source_dir)
                text = open(path, encoding="utf-8", errors="replace").read()
                for command, lineno in cpp_commands(text):
                    where = "%s:%d" % (rel, lineno)
                    if "std::system" in text or "popen" in text:
                        calls.append(("sh", where))
                    for program, _ in shell_programs(command):
                        calls.append((program, where))
    for program, where in build_programs(source_dir):
        calls.append((program, str(where)))
    return calls


def check(source_dir):
    listed = listed_programs(open(os.path.join(source_dir, "scripts", "install-deps.sh"), encoding="utf-8").read())
    if not listed:
        print("install-deps.sh has no PROGRAMS list")
        return 1
    unlisted = [(p, where) for p, where in called_programs(source_dir) if p not in listed]
    for program, where in unlisted:
        print("%s: runs %s, which scripts/install-deps.sh's PROGRAMS does not list" % (where, program))
    if unlisted:
        return 1
    # The scan must see a program wherever the scripts put one.
    sample = ('x=$(frobnicate -u)\nif [ "$(id -u)" -ne 0 ] && ! env -u A gizmo; then\n'
              '  $SUDO widget "$1" | tail -n 2  # not-a-call\nfi\necho $((1 + $(sprocket)))\n')
    seen = sorted({p for p, _ in shell_programs(sample)})
    expected = ["frobnicate", "gizmo", "id", "sprocket", "tail", "widget"]
    if seen != expected:
        print("self-test: the scan found %s in the sample, not %s" % (seen, expected))
        return 1
    cpp = 'const std::string cmd = "cd \'" + dir + "\' && zip -q -r " + level;\nstd::system(cmd.c_str());\n'
    seen = sorted({p for c, _ in cpp_commands(cpp) for p, _ in shell_programs(c)})
    if seen != ["zip"]:
        print("self-test: the scan found %s in the C++ sample, not ['zip']" % seen)
        return 1
    print("install-deps: every one of %d program calls is listed (%d programs)" % (
        len(called_programs(source_dir)), len(listed)))
    return 0


def write_program(path, body):
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!" + shutil.which("bash") + "\n" + body)
    os.chmod(path, stat.S_IRWXU)


def check_without_root(source_dir):
    with tempfile.TemporaryDirectory() as bin_dir:
        for tool in ("bash", "grep", "sort"):
            os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
        write_program(os.path.join(bin_dir, "id"), 'echo 1000\n')
        # Every package reads as installed except these two, which dpkg
        # does not know (its own message, and status 1).
        write_program(os.path.join(bin_dir, "dpkg-query"),
                      'status=0\nfor p in "${@:3}"; do\n'
                      '  case "$p" in python3|zip) echo "dpkg-query: no packages found matching $p" >&2; status=1;;\n'
                      '  *) echo "$p install ok installed";; esac\ndone\nexit $status\n')
        marker = os.path.join(bin_dir, "apt-get-called")
        write_program(os.path.join(bin_dir, "apt-get"), 'echo called > "%s"\n' % marker)
        result = subprocess.run([os.path.join(bin_dir, "bash"), os.path.join(source_dir, "scripts", "install-deps.sh")],
                                env={"PATH": bin_dir, "HOME": bin_dir}, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60)
        lines = result.stdout.splitlines()
        problems = []
        if result.returncode == 0:
            problems.append("exited 0")
        if len(lines) != 1 or not re.search(r"\bpython3\b", lines[0]) or not re.search(r"\bzip\b", lines[0]):
            problems.append("did not print one line naming python3 and zip")
        if os.path.exists(marker):
            problems.append("called apt-get")
        if problems:
            print("install-deps.sh without root and sudo: %s; its output:\n%s" % (", ".join(problems), result.stdout))
            return 1
        print("install-deps.sh without root and sudo: " + lines[0])
        return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--without-root":
        sys.exit(check_without_root(sys.argv[2]))
    if len(sys.argv) == 2:
        sys.exit(check(sys.argv[1]))
    print(__doc__)
    sys.exit(2)
