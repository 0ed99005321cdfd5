#!/usr/bin/python3
"""Checks the device policy in sepolicy/ against the platform's own SELinux policy.

For every platform policy (Android 10, 14 and 15 under ../shared/platform-sepolicy, and an Android
tree's system/sepolicy when given) it m4-expands the platform's files in the platform's order with
its defines, together with the shipped policy, and compiles the result with `checkpolicy -M -c 30`,
which fails on any neverallow that an allow rule breaks. On the compiled policy it asks libsepol
(selinux.audit2why) whether the accesses the app makes are allowed with the context that the
shipped seapp_contexts entry gives, MLS level included: the connect (sock_file write, connectto
the daemon's domain) and the doctors' stat() of the socket (getattr). Each verdict is proved by a
doctored twin that must fail; the compile and the app's accesses run once more with the daemon's
domain, the device's one setting (te_macros), set to another name. It also checks the
seapp_contexts entry against the platform's own neverallow lines
(as checkseapp does), mac_permissions.xml and keys.conf against the entry, and refuses the escape
hatches. Run it through scripts/check-sepolicy.sh (--help).
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

EXIT_OK, EXIT_FAIL, EXIT_USAGE, EXIT_SKIP = 0, 1, 2, 77

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHIPPED = os.path.join(REPO, "sepolicy", "vendor")
NON_TREBLE = os.path.join(REPO, "sepolicy", "non-treble")
RELEASES = ("android-10", "android-14", "android-15")

# The platform build's order (build/soong policy.go, and sepolicy.mk before it): each name taken
# from public/, private/, vendor/ and then the device's folders. Every folder's attributes come
# before any .te file: checkpolicy needs the attribute declared first.
POLICY_ORDER = ("security_classes", "initial_sids", "access_vectors", "global_macros",
                "neverallow_macros", "mls_macros", "mls_decl", "mls", "policy_capabilities",
                "te_macros", "@flagging", "attributes", "ioctl_defines", "ioctl_macros", "*.te",
                "roles_decl", "roles", "users", "initial_sid_contexts", "fs_use", "genfs_contexts",
                "port_contexts")

# The platform build's m4 defines for a user build of a full-Treble arm64 device. The Android 15
# snapshot carries content of the next board API level and compiles only with
# target_board_api_level=202504; the older releases do not read it.
DEFINES = {
    "mls_num_sens": "1", "mls_num_cats": "1024", "target_arch": "arm64",
    "target_build_variant": "user", "target_full_treble": "true", "target_with_asan": "false",
    "target_with_dexpreopt": "true", "target_with_native_coverage": "false",
    "target_compatible_property": "true", "target_treble_sysprop_neverallow": "true",
    "target_enforce_sysprop_owner": "true", "target_exclude_build_test": "false",
    "target_requires_insecure_execmem_for_swiftshader": "false",
    "target_enforce_debugfs_restriction": "true", "target_recovery": "false",
    "target_board_api_level": "202504",
}

SOCKET_TYPE = "rild_oem_socket"
SOCKET_PATH = "/dev/socket/rild-oem"
APP_SEAPP = os.path.join(SHIPPED, "seapp_contexts")

# The daemon's domain is the one setting a device makes, in te_macros of each folder.
DAEMON_SETTING = re.compile(r"^define\(`rsu_simlock_daemon', `([A-Za-z0-9_]+)'\)", re.M)


def daemon_setting(folder):
    with open(os.path.join(folder, "te_macros")) as f:
        m = DAEMON_SETTING.findall(re.sub(r"#.*", "", f.read()))
    if len(m) != 1:
        raise SystemExit("check-sepolicy: %s/te_macros must define rsu_simlock_daemon once"
                         % os.path.relpath(folder, REPO))
    return m[0]


def with_daemon(folder, daemon, dest):
    """A copy of a policy folder whose te_macros names another daemon domain."""
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(folder, dest)
    path = os.path.join(dest, "te_macros")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(DAEMON_SETTING.sub("define(`rsu_simlock_daemon', `%s')" % daemon, text))
    return dest


DAEMON = daemon_setting(SHIPPED)
# A second name for the daemon's domain, which every release declares: the radio HAL's default
# service, where some devices run their RIL daemon.
OTHER_DAEMON = "hal_radio_default"


# The accesses a client makes to reach the daemon: connect() writes the socket file and connects to
# the daemon's listening socket; the doctors' stat() of the socket needs getattr. The last field
# says whether MLS refuses the access to a level with categories (getattr only reads, which a
# level that dominates the file's may).
def accesses(domain_ctx, daemon=DAEMON):
    sock = "u:object_r:%s:s0" % SOCKET_TYPE
    return [("sock_file write", domain_ctx, sock, "sock_file", "write", True),
            ("connectto " + daemon, domain_ctx, "u:r:%s:s0" % daemon, "unix_stream_socket",
             "connectto", True),
            ("sock_file getattr", domain_ctx, sock, "sock_file", "getattr", False)]


# --------------------------------------------------------------------------------------------
# Output

class Report:
    def __init__(self):
        self.failures = []

    def ok(self, where, text):
        print("[ok]   %s: %s" % (where, text))

    def fail(self, where, text, detail=""):
        print("[FAIL] %s: %s" % (where, text))
        if detail:
            for line in detail.rstrip().splitlines()[-20:]:
                print("         " + line)
        self.failures.append("%s: %s" % (where, text))

    def check(self, cond, where, good, bad, detail=""):
        if cond:
            self.ok(where, good)
        else:
            self.fail(where, bad, detail)
        return cond


# --------------------------------------------------------------------------------------------
# Compiling

def policy_files(platform, extra_dirs):
    dirs = [os.path.join(platform, d) for d in ("public", "private", "vendor")] + list(extra_dirs)
    files = []
    for name in POLICY_ORDER:
        if name == "@flagging":
            path = os.path.join(platform, "flagging", "te_macros")
            if os.path.isfile(path):
                files.append(path)
            continue
        for d in dirs:
            if not os.path.isdir(d):
                continue
            if name == "*.te":
                files += [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".te")]
            elif os.path.isfile(os.path.join(d, name)):
                files.append(os.path.join(d, name))
    return files


NEVERALLOW = re.compile(r"^[ \t]*neverallow(?:xperm)?\b[^;]*;", re.M)


class Compile:
    """One m4 expansion and checkpolicy run of a platform policy with device folders."""

    def __init__(self, label, platform, dirs, treble, workdir, defines, assertions=True):
        self.label, self.platform, self.dirs, self.treble = label, platform, dirs, treble
        self.assertions = assertions
        self.defines = dict(defines)
        self.defines["target_full_treble"] = "true" if treble else "false"
        self.conf = os.path.join(workdir, label + ".conf")
        self.policy = os.path.join(workdir, label + ".policy")
        self.log = ""
        self.ok = None
        self.seconds = 0.0

    def run(self):
        start = time.monotonic()
        m4 = ["m4", "--fatal-warnings", "-s"] + \
             ["-D%s=%s" % kv for kv in sorted(self.defines.items())] + \
             policy_files(self.platform, self.dirs)
        with open(self.conf, "w") as out:
            r = subprocess.run(m4, stdout=out, stderr=subprocess.PIPE, text=True)
        if r.returncode == 0 and not self.assertions:
            # Nearly all of checkpolicy's time goes to the neverallow checks, and a neverallow
            # adds or removes no access: without them the same policy comes out, for asking.
            with open(self.conf) as f:
                text = NEVERALLOW.sub("", f.read())
            with open(self.conf, "w") as f:
                f.write(text)
        if r.returncode != 0:
            self.ok, self.log = False, "m4: " + r.stderr
        else:
            r = subprocess.run(["checkpolicy", "-M", "-c", "30", "-o", self.policy, self.conf],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.ok, self.log = r.returncode == 0, r.stdout
        self.seconds = time.monotonic() - start
        return self

    def violations(self):
        return re.findall(r"neverallow on line (\d+) of (\S+) \(or line \d+ of \S+\) "
                          r"violated by (allow [^;]*;)", self.log)


def run_all(compiles, jobs):
    # The long ones first (the neverallow checks, the newer releases), so that no core is left
    # with one long compile at the end.
    order = sorted(compiles, key=lambda c: (c.assertions, c.platform), reverse=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(Compile.run, order))


def short(path, platform):
    return os.path.relpath(path, platform) if path.startswith(platform) else path


# --------------------------------------------------------------------------------------------
# Asking the compiled policy

class Oracle:
    """audit2why over one compiled policy; libselinux keeps one policy loaded at a time."""

    def __init__(self, policy):
        import selinux.audit2why as audit2why
        self.a = audit2why
        self.a.init(policy)

    def ask(self, scontext, tcontext, tclass, perm):
        rc, why = self.a.analyze(scontext, tcontext, tclass, [perm])
        if rc == self.a.ALLOW:
            return "ALLOW", ""
        if rc == self.a.CONSTRAINT:
            kind = "MLS constraint" if "mlsconstrain" in (why or "") else "constraint"
            return kind, denied_constraint(why or "")
        if rc == self.a.TERULE:
            return "no allow rule", ""
        return "error %d" % rc, why or ""

    def close(self):
        self.a.finish()


def denied_constraint(why):
    """The first constraint that denied, as audit2why prints it, shortened to its expression."""
    for line in why.splitlines():
        if "DENIED" in line:
            return line.replace("; Constraint DENIED", "").strip()
    return why.strip()


def policy_facts(policy):
    import setools
    p = setools.SELinuxPolicy(policy)
    types = {str(t) for t in p.types()}
    permissive = {str(t) for t in p.types() if t.ispermissive}

    def members(attr):
        try:
            return {str(t) for t in p.lookup_typeattr(attr).expand()}
        except Exception:  # the attribute is not in every release
            return set()

    writers = set()
    for rule in setools.TERuleQuery(p, ruletype=["allow"], target=SOCKET_TYPE,
                                    tclass=["sock_file"], perms=["write"]).results():
        writers |= {str(t) for t in rule.source.expand()}
    return {"types": types, "permissive": permissive, "writers": writers,
            "mlstrustedsubject": members("mlstrustedsubject"),
            "violators": members("socket_between_core_and_vendor_violators")}


# --------------------------------------------------------------------------------------------
# seapp_contexts, evaluated as the platform's checkseapp does

SEAPP_KEYS = {k.lower(): k for k in (
    "isSystemServer", "isEphemeralApp", "user", "seinfo", "name", "isPrivApp",
    "minTargetSdkVersion", "fromRunAs", "isIsolatedComputeApp", "isSdkSandboxNext",
    "isSdkSandboxAudit", "path", "sebool", "domain", "type", "levelFromUid", "levelFrom", "level")}
SEAPP_INPUTS = {"isSystemServer", "isEphemeralApp", "user", "seinfo", "name", "isPrivApp",
                "minTargetSdkVersion", "fromRunAs", "isIsolatedComputeApp", "isSdkSandboxNext",
                "isSdkSandboxAudit", "path", "sebool"}


def parse_seapp(text, filename):
    """(entries, neverallows), each a list of (lineno, {key: value}) with keys in canonical case."""
    entries, neverallows = [], []
    for lineno, line in enumerate(text.splitlines(), 1):
        never = line[:10].lower() == "neverallow"
        body = line[10:] if never else line
        body = body.strip()
        if not body or body.startswith("#"):
            continue
        kv = {}
        for token in body.split():
            if "=" not in token:
                raise ValueError("%s:%d: %r is not key=value" % (filename, lineno, token))
            key, value = token.split("=", 1)
            canon = SEAPP_KEYS.get(key.lower())
            if canon is None:
                raise ValueError("%s:%d: unknown key %r" % (filename, lineno, key))
            if canon in kv:
                raise ValueError("%s:%d: duplicated key %r" % (filename, lineno, key))
            kv[canon] = value
        (neverallows if never else entries).append((lineno, kv))
    return entries, neverallows


def seapp_violations(entry, neverallows):
    """The neverallow lines an entry matches: every key of the line matched, a value as a regex
    anchored at both ends, "" as the key's absence."""
    hits = []
    for lineno, rule in neverallows:
        matched = 0
        for key, pattern in rule.items():
            if key not in entry:
                matched += pattern == '""'
            elif re.fullmatch(pattern, entry[key], re.DOTALL):
                matched += 1
        if matched == len(rule):
            hits.append((lineno, rule))
    return hits


def seapp_line(kv):
    return " ".join("%s=%s" % item for item in kv.items())


def app_context(entry, user_id=0, app_id=10149):
    """The context the zygote gives a process of user 0 from an entry (libselinux's
    seapp_context_lookup): levelFrom=user adds the user's categories, app the app's, all both."""
    domain = entry.get("domain")
    level_from = entry.get("levelFrom", "none")
    if entry.get("levelFromUid") == "true":
        level_from = "app"
    cats = []
    if level_from in ("app", "all"):
        n = app_id - 10000
        cats += ["c%d" % (n & 0xff), "c%d" % (256 + ((n >> 8) & 0xff))]
    if level_from in ("user", "all"):
        cats += ["c%d" % (512 + (user_id & 0xff)), "c%d" % (768 + ((user_id >> 8) & 0xff))]
    level = entry.get("level", "s0")
    return "u:r:%s:%s" % (domain, level + (":" + ",".join(cats) if cats else ""))


def platform_domain_context(platform, domain):
    """The context the platform's own seapp_contexts gives a domain's first entry."""
    with open(os.path.join(platform, "private", "seapp_contexts")) as f:
        entries, _ = parse_seapp(f.read(), "seapp_contexts")
    for _, kv in entries:
        if kv.get("domain") == domain and "name" not in kv:
            return app_context(kv)
    return "u:r:%s:s0" % domain


def check_seapp(report, where, text, filename, platform, facts, expect_clean=True):
    """Checks the shipped entries; returns the violations (for the twins)."""
    with open(os.path.join(platform, "private", "seapp_contexts")) as f:
        plat_entries, neverallows = parse_seapp(f.read(), "private/seapp_contexts")
    entries, _ = parse_seapp(text, filename)
    problems = []
    plat_inputs = {tuple(sorted((k, v.lower()) for k, v in kv.items() if k in SEAPP_INPUTS))
                   for _, kv in plat_entries}
    for lineno, kv in entries:
        if "name" in kv and "seinfo" not in kv:
            problems.append("line %d: name=%s without seinfo" % (lineno, kv["name"]))
        inputs = tuple(sorted((k, v.lower()) for k, v in kv.items() if k in SEAPP_INPUTS))
        if inputs in plat_inputs:
            problems.append("line %d: the same input selectors as a platform entry" % lineno)
        for never_line, rule in seapp_violations(kv, neverallows):
            problems.append("line %d violates neverallow on line %d of private/seapp_contexts: %s"
                            % (lineno, never_line, seapp_line(rule)))
        if facts is not None:
            for key in ("domain", "type"):
                if key in kv and kv[key] not in facts["types"]:
                    problems.append("line %d: %s=%s is no type of the policy" % (lineno, key, kv[key]))
        if kv.get("levelFrom", "none") not in ("none", "all", "app", "user"):
            problems.append("line %d: levelFrom=%s" % (lineno, kv["levelFrom"]))
    if expect_clean:
        report.check(not problems, where,
                     "%d entry(ies) pass the %d neverallow lines of private/seapp_contexts"
                     % (len(entries), len(neverallows)),
                     "seapp_contexts refused", "\n".join(problems))
    return problems


# What checkseapp decides for each (neverallow line, entry): True when the entry violates it. The
# evaluator is checked against these before it judges the shipped entry.
SEAPP_CASES = (
    ("user=_app isPrivApp=false name=.* seinfo=default",
     "user=_app isPrivApp=false seinfo=default name=a.b domain=d", True),
    # A key the entry does not name matches nothing: the entry escapes the line.
    ("user=_app isPrivApp=false name=.* seinfo=default",
     "user=_app seinfo=default name=a.b domain=d", False),
    ("user=_app isPrivApp=false name=.* seinfo=default",
     "user=_app isPrivApp=false seinfo=rsu_simlock name=a.b domain=d", False),
    # "" matches the key's absence.
    ('isSystemServer="" domain=system_server', "user=system domain=system_server", True),
    ('isSystemServer="" domain=system_server', "isSystemServer=true domain=system_server", False),
    ('user=_app isPrivApp=false name=.* seinfo=""', "user=_app isPrivApp=false name=a domain=d", True),
    # Values are regular expressions anchored at both ends.
    ("user=((?!system).)* domain=system_app", "user=system seinfo=platform domain=system_app", False),
    ("user=((?!system).)* domain=system_app", "user=_app seinfo=x name=a domain=system_app", True),
    (r"domain=shell name=((?!com\.android\.shell).)*", "user=shell domain=shell name=com.android.shell",
     False),
    (r"domain=shell name=((?!com\.android\.shell).)*", "user=_app domain=shell name=org.example.shell",
     True),
    ("user=_app domain=untrusted", "user=_app domain=untrusted_app", False),
    # Key names are case-insensitive.
    ("USER=_app ISPRIVAPP=false name=.* SEINFO=default",
     "user=_app isprivapp=false seinfo=default name=a domain=d", True),
)


def check_seapp_evaluator(report):
    wrong = []
    for never, entry, want in SEAPP_CASES:
        _, rules = parse_seapp("neverallow " + never, "case")
        (_, kv), = parse_seapp(entry, "case")[0]
        if bool(seapp_violations(kv, rules)) != want:
            wrong.append("%s against neverallow %s: %s, checkseapp says %s"
                         % (entry, never, not want, want))
    report.check(not wrong, "seapp_contexts evaluator",
                 "%d cases decided as checkseapp decides them" % len(SEAPP_CASES),
                 "decides %d of %d cases otherwise than checkseapp" % (len(wrong), len(SEAPP_CASES)),
                 "\n".join(wrong))


# --------------------------------------------------------------------------------------------
# Checks on the shipped text

HATCHES = (
    ("socket_between_core_and_vendor_violators",
     re.compile(r"\bsocket_between_core_and_vendor_violators\b")),
    ("permissive", re.compile(r"^\s*permissive\b", re.M)),
    ("mlstrustedsubject", re.compile(r"\bmlstrustedsubject\b")),
)


def policy_text(folder):
    """{file name: text without comments} of a folder's .te files."""
    out = {}
    for f in sorted(os.listdir(folder)):
        if f.endswith(".te"):
            with open(os.path.join(folder, f)) as fh:
                out[f] = re.sub(r"#.*", "", fh.read())
    return out


def hatches_in(texts):
    return ["%s in %s" % (name, f) for f, text in texts.items() for name, rx in HATCHES
            if rx.search(text)]


DECL = re.compile(r"^\s*(?:type|attribute|typealias\s+\w+\s+alias)\s+([A-Za-z0-9_]+)", re.M)


def declared(folder):
    names = set()
    if os.path.isdir(folder):
        for f in os.listdir(folder):
            if f.endswith(".te") or f == "attributes":
                with open(os.path.join(folder, f)) as fh:
                    names |= set(DECL.findall(re.sub(r"#.*", "", fh.read())))
    return names


def private_only_names(texts, platform):
    """The names a device policy uses that only the platform's private policy declares: a vendor
    policy is built against the public one, where they do not exist."""
    public = declared(os.path.join(platform, "public")) | declared(os.path.join(platform, "vendor"))
    private = declared(os.path.join(platform, "private")) - public
    own = set()
    for text in texts.values():
        own |= set(DECL.findall(text))
    return sorted({"%s in %s" % (w, f) for f, text in texts.items()
                   for w in re.findall(r"\b[A-Za-z_][A-Za-z0-9_]*\b", text)
                   if w in private and w not in own}), private


def check_public_names(report, where, texts, platform):
    found, private = private_only_names(texts, platform)
    report.check(not found, where, "names no type that only the platform's private policy declares",
                 "names private types: " + "; ".join(found))
    example = sorted(private)[0]
    twin = dict(texts)
    twin["vendor/rsu_simlock_app.te"] += "\nallow rsu_simlock_app %s:file read;\n" % example
    hit, _ = private_only_names(twin, platform)
    report.check(bool(hit), where + " twin", "naming %s (private) is refused" % example,
                 "naming the private type %s went unnoticed" % example)


def check_mac_permissions(report, folder, entry):
    where = "mac_permissions.xml"
    root = ET.parse(os.path.join(folder, "mac_permissions.xml")).getroot()
    found = None
    for signer in root.iter("signer"):
        for pkg in signer.iter("package"):
            if pkg.get("name") == entry.get("name"):
                seinfo = pkg.find("seinfo")
                found = (signer.get("signature"), seinfo.get("value") if seinfo is not None else None)
    if not report.check(found is not None, where, "a signer names package %s" % entry.get("name"),
                        "no signer names package %s" % entry.get("name")):
        return
    signature, seinfo = found
    report.check(seinfo == entry.get("seinfo"), where,
                 "gives seinfo=%s, the entry's" % seinfo,
                 "gives seinfo=%s, the entry wants %s" % (seinfo, entry.get("seinfo")))
    with open(os.path.join(folder, "keys.conf")) as f:
        keys = f.read()
    m = re.search(r"^\[%s\]\s*\n((?:[^\[\n].*\n?)+)" % re.escape(signature), keys, re.M)
    if report.check(m is not None, "keys.conf", "defines %s" % signature,
                    "has no [%s] for the signer" % signature):
        pem = re.search(r":\s*(\S+\.pem)", m.group(1))
        local = os.path.join(REPO, "sepolicy", "certs", os.path.basename(pem.group(1))) if pem else ""
        report.check(pem is not None and os.path.isfile(local), "keys.conf",
                     "%s names %s (shipped as a placeholder)" % (signature, os.path.basename(local)),
                     "%s names no certificate shipped in sepolicy/certs" % signature)


def check_file_contexts(report, where, folder, platform, facts):
    lines = [l.split() for l in open(os.path.join(folder, "file_contexts"))
             if l.strip() and not l.lstrip().startswith("#")]
    mine = [l for l in lines if l[0] == SOCKET_PATH]
    if not report.check(len(mine) == 1, where, "one line for %s" % SOCKET_PATH,
                        "%d lines for %s" % (len(mine), SOCKET_PATH)):
        return
    ctx = mine[0][-1]
    ctype = ctx.split(":")[2] if ctx.count(":") >= 3 else ""
    report.check(ctype == SOCKET_TYPE and ctype in facts["types"], where,
                 "%s labelled %s, a type of the compiled policy" % (SOCKET_PATH, ctx),
                 "%s labelled %s, not the socket's type of the policy" % (SOCKET_PATH, ctx))
    # An exact path is more specific than the platform's /dev/socket(/.*)?, so it wins, unless the
    # platform names the same path.
    clash = [l for l in open(os.path.join(platform, "private", "file_contexts"))
             if l.split()[:1] == [SOCKET_PATH]]
    report.check(not clash, where, "the platform labels %s by no line of its own" % SOCKET_PATH,
                 "the platform's file_contexts names %s too" % SOCKET_PATH, "".join(clash))


# --------------------------------------------------------------------------------------------

def read_entry(text):
    entries, _ = parse_seapp(text, "seapp_contexts")
    app = [kv for _, kv in entries if kv.get("domain") != "system_app"]
    if len(app) != 1:
        raise SystemExit("check-sepolicy: sepolicy/vendor/seapp_contexts must hold one app entry")
    return app[0]


def platforms_from(args):
    found, missing = [], []
    for rel in RELEASES:
        path = os.path.join(args.platform_root, rel)
        (found if os.path.isdir(os.path.join(path, "private")) else missing).append((rel, path))
    for tree in args.android_tree:
        path = os.path.join(tree, "system", "sepolicy")
        if not os.path.isdir(os.path.join(path, "private")):
            raise SystemExit("check-sepolicy: %s has no system/sepolicy/private" % tree)
        found.append(("tree-" + os.path.basename(os.path.abspath(tree)), path))
    return found, missing


SHELL_GETATTR = "allow shell %s:sock_file getattr;" % SOCKET_TYPE
OTHER_CONNECT = "unix_socket_connect(rsu_simlock_app, rild_oem, %s)" % OTHER_DAEMON
APP_GETATTR = re.compile(r"^allow rsu_simlock_app %s:sock_file getattr;\n" % SOCKET_TYPE, re.M)


def without_getattr(dest):
    """sepolicy/vendor without the app's getattr rule on the socket."""
    shutil.rmtree(dest, ignore_errors=True)
    shutil.copytree(SHIPPED, dest)
    path = os.path.join(dest, "rsu_simlock_app.te")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(APP_GETATTR.sub("", text))
    return dest


def refused_accesses(oracle, ctx, daemon=DAEMON):
    """The accesses of a client in ctx that the policy refuses, with the verdict."""
    out = []
    for what, s, t, c, p, _ in accesses(ctx, daemon):
        v, why = oracle.ask(s, t, c, p)
        if v != "ALLOW":
            out.append("%s: %s%s" % (what, v, " (%s)" % why if why else ""))
    return out


def check_twins(report, rel, by, app_ctx):
    """The daemon's domain set to another name, and the twin without the app's getattr rule."""
    other = by[rel + "/daemon-" + OTHER_DAEMON]
    if report.check(other.ok, rel + " daemon " + OTHER_DAEMON,
                    "te_macros set to %s: compiled for asking" % OTHER_DAEMON,
                    "te_macros set to %s: does not compile" % OTHER_DAEMON, other.log):
        oracle = Oracle(other.policy)
        try:
            refused = refused_accesses(oracle, app_ctx, OTHER_DAEMON)
            report.check(not refused, rel + " daemon " + OTHER_DAEMON,
                         "%s: write, connectto %s, getattr: ALLOW" % (app_ctx, OTHER_DAEMON),
                         "; ".join(refused))
            v, _ = oracle.ask(app_ctx, "u:r:%s:s0" % DAEMON, "unix_stream_socket", "connectto")
            report.check(v != "ALLOW", rel + " daemon " + OTHER_DAEMON,
                         "no rule left for %s: connectto %s: %s" % (DAEMON, DAEMON, v),
                         "connectto %s still allowed: the daemon is written elsewhere too" % DAEMON)
        finally:
            oracle.close()
    twin = by[rel + "/twin-no-getattr"]
    if report.check(twin.ok, rel + " twin -getattr", "compiled", "does not compile", twin.log):
        oracle = Oracle(twin.policy)
        try:
            refused = refused_accesses(oracle, app_ctx)
        finally:
            oracle.close()
        report.check(any(r.startswith("sock_file getattr:") for r in refused),
                     rel + " twin -getattr", "refused: " + "; ".join(refused),
                     "the policy without the app's getattr rule passed")


def check_app_data(report, rel, oracle):
    """What levelFrom=none gives away (sepolicy/vendor/seapp_contexts): another app, with its
    categories, may open the app's data at s0 as far as SELinux goes; only DAC stops it."""
    other_app = "u:r:untrusted_app:s0:c149,c256,c512,c768"
    verdicts = ["%s %s: %s" % (c, p, oracle.ask(other_app, "u:object_r:app_data_file:s0", c, p)[0])
                for c, p in (("dir", "search"), ("file", "open"), ("file", "read"))]
    report.check(all(v.endswith(": ALLOW") for v in verdicts), rel + " app data",
                 "levelFrom=none gives away: %s on app_data_file:s0, %s (only DAC keeps it out)"
                 % (other_app, ", ".join(verdicts)),
                 "the trade-off documented for levelFrom=none no longer holds: "
                 + ", ".join(verdicts) + " (docs/integration.md)")


def ci_checks(args, platforms, defines, report):
    work = args.work
    with open(APP_SEAPP) as f:
        seapp_text = f.read()
    entry = read_entry(seapp_text)

    # Text checks first: they need no compile.
    check_seapp_evaluator(report)
    texts = {"vendor/" + k: v for k, v in policy_text(SHIPPED).items()}
    texts.update({"non-treble/" + k: v for k, v in policy_text(NON_TREBLE).items()})
    found = hatches_in(texts)
    report.check(not found, "escape hatches", "none of %s in sepolicy/"
                 % ", ".join(n for n, _ in HATCHES), "refused: " + "; ".join(found))
    for name, line in (("socket_between_core_and_vendor_violators",
                        "typeattribute %s socket_between_core_and_vendor_violators;" % DAEMON),
                       ("permissive", "permissive rsu_simlock_app;"),
                       ("mlstrustedsubject", "typeattribute rsu_simlock_app mlstrustedsubject;")):
        twin = dict(texts)
        twin["vendor/rsu_simlock_app.te"] += "\n" + line + "\n"
        hit = [h for h in hatches_in(twin) if h.startswith(name + " ")]
        report.check(bool(hit), "twin: +" + line, "refused (%s)" % hit[0] if hit else "",
                     "the hatch check let it through")
    check_mac_permissions(report, SHIPPED, entry)

    # Per release, two compiles with the neverallow checks, which take nearly all the time:
    # sepolicy/vendor with its twin beside it (the system_app connect rule on full Treble), where
    # checkpolicy must report the twin's violation and no other, since it reports every violation:
    # so the twin is refused by the rule it names and sepolicy/vendor breaks none; and
    # sepolicy/non-treble without full Treble. The policy to ask is sepolicy/vendor's, compiled
    # once more without the neverallow statements.
    # Beside the twin, rules that must break no neverallow either, so that checkpolicy's one
    # violation is still the twin's: the shell's optional getattr rule (docs/integration.md), and
    # the app's connect rule to the second daemon domain.
    twin_dir = os.path.join(work, "twin-system-app")
    os.makedirs(twin_dir, exist_ok=True)
    shutil.copy(os.path.join(NON_TREBLE, "system_app.te"), twin_dir)
    with open(os.path.join(twin_dir, "beside.te"), "w") as f:
        f.write(SHELL_GETATTR + "\n" + OTHER_CONNECT + "\n")
    # Two more per release, for asking only (their neverallow checks are the twin's compile's):
    # sepolicy/vendor with the second daemon domain set in te_macros, and sepolicy/vendor without
    # the app's getattr rule.
    other = with_daemon(SHIPPED, OTHER_DAEMON, os.path.join(work, "daemon-" + OTHER_DAEMON))
    no_getattr = without_getattr(os.path.join(work, "twin-no-getattr"))
    compiles = []
    for rel, path in platforms:
        os.makedirs(os.path.join(work, rel), exist_ok=True)
        compiles += [Compile(rel + "/vendor-and-twin", path, [SHIPPED, twin_dir], True, work,
                             defines),
                     Compile(rel + "/non-treble", path, [NON_TREBLE], False, work, defines),
                     Compile(rel + "/vendor-policy", path, [SHIPPED], True, work, defines,
                             assertions=False),
                     Compile(rel + "/daemon-" + OTHER_DAEMON, path, [other], True, work, defines,
                             assertions=False),
                     Compile(rel + "/twin-no-getattr", path, [no_getattr], True, work, defines,
                             assertions=False)]
    start = time.monotonic()
    run_all(compiles, args.jobs)
    print("-- %d compiles in %.1f s (%d at a time)" % (len(compiles), time.monotonic() - start,
                                                        args.jobs))

    by = {c.label: c for c in compiles}
    app_ctx = app_context(entry)
    twin_entry = dict(entry, levelFrom="user")
    twin_ctx = app_context(twin_entry)
    for rel, path in platforms:
        check_public_names(report, rel, texts, path)
        both, nontreble, shipped = (by[rel + "/vendor-and-twin"], by[rel + "/non-treble"],
                                    by[rel + "/vendor-policy"])
        bad = "allow system_app %s:unix_stream_socket { connectto };" % DAEMON
        violations = both.violations()
        hits = [v for v in violations if v[2] == bad]
        others = [v for v in violations if v[2] != bad]
        if others or (not both.ok and not violations):
            why = "sepolicy/vendor is refused by the platform's policy"
        else:
            why = "untold: checkpolicy did not refuse the twin beside sepolicy/vendor"
        report.check(not both.ok and hits and not others, rel,
                     "sepolicy/vendor, the optional '%s' and '%s' break no neverallow "
                     "of the platform, full Treble: checkpolicy reports its twin's violation alone "
                     "(%.1f s)" % (SHELL_GETATTR, OTHER_CONNECT, both.seconds), why, both.log)
        report.check(bool(hits), rel + " twin",
                     "the system_app connect rule on full Treble is refused: neverallow on line %s"
                     " of %s violated by %s" % (hits[0][0], short(hits[0][1], path), hits[0][2])
                     if hits else "",
                     "the system_app rule on full Treble was not refused by the connect neverallow",
                     both.log)
        report.check(nontreble.ok, rel, "sepolicy/non-treble breaks no neverallow without full "
                     "Treble (%.1f s)" % nontreble.seconds, "sepolicy/non-treble refused",
                     nontreble.log)
        report.check(shipped.ok, rel, "sepolicy/vendor compiled for asking (%.1f s)"
                     % shipped.seconds, "sepolicy/vendor does not compile", shipped.log)
        if shipped.ok:
            facts = policy_facts(shipped.policy)
            oracle = Oracle(shipped.policy)
            try:
                for what, s, t, c, p, _ in accesses(app_ctx):
                    v, why = oracle.ask(s, t, c, p)
                    report.check(v == "ALLOW", rel, "%s %s: ALLOW" % (s, what),
                                 "%s %s: %s" % (s, what, v), why)
                for what, s, t, c, p, _ in (a for a in accesses(twin_ctx) if a[5]):
                    v, why = oracle.ask(s, t, c, p)
                    report.check(v == "MLS constraint", rel + " twin levelFrom=user",
                                 "%s %s: denied by the MLS constraint %s" % (s, what, why),
                                 "%s %s: %s, not the MLS constraint" % (s, what, v))
                for perm in ("create", "setattr"):
                    v, why = oracle.ask("u:r:init:s0", "u:object_r:%s:s0" % SOCKET_TYPE,
                                        "sock_file", perm)
                    report.check(v == "ALLOW", rel, "init may %s the socket: ALLOW" % perm,
                                 "init may not %s the socket: %s" % (perm, v), why)
                v, _ = oracle.ask("u:r:shell:s0", "u:r:%s:s0" % DAEMON, "unix_stream_socket",
                                  "connectto")
                report.check(v != "ALLOW", rel, "the shell's own connectto %s: %s (by design)"
                             % (DAEMON, v), "the shell may connect to %s" % DAEMON)
                # rsu doctor reads the socket's label and mode without it (docs/integration.md).
                v, _ = oracle.ask("u:r:shell:s0", "u:object_r:%s:s0" % SOCKET_TYPE, "sock_file",
                                  "getattr")
                report.check(v != "ALLOW", rel, "the shell's getattr on the socket: %s (not "
                             "shipped; optional, see the twin)" % v,
                             "the shell may getattr the socket: sepolicy/ ships no such rule")
                check_app_data(report, rel, oracle)
            finally:
                oracle.close()
            report.check(facts["writers"] == {entry["domain"]}, rel,
                         "only %s may write %s" % (entry["domain"], SOCKET_TYPE),
                         "%s is written by %s" % (SOCKET_TYPE, ", ".join(sorted(facts["writers"]))))
            hatch = []
            if entry["domain"] in facts["permissive"]:
                hatch.append("%s is permissive" % entry["domain"])
            if entry["domain"] in facts["mlstrustedsubject"]:
                hatch.append("%s is mlstrustedsubject" % entry["domain"])
            hatch += ["%s is in socket_between_core_and_vendor_violators" % t
                      for t in (entry["domain"], DAEMON) if t in facts["violators"]]
            report.check(not hatch, rel, "compiled: %s not permissive, not mlstrustedsubject; "
                         "%s and %s not core/vendor socket violators" % (entry["domain"],
                                                                         entry["domain"], DAEMON),
                         "; ".join(hatch))
            check_file_contexts(report, rel + " file_contexts", SHIPPED, path, facts)
            check_seapp(report, rel + " seapp_contexts", seapp_text, "sepolicy/vendor/seapp_contexts",
                        path, facts)
            doctored = seapp_text.replace("seinfo=%s" % entry["seinfo"], "seinfo=default")
            problems = check_seapp(report, "", doctored, "twin", path, facts, expect_clean=False)
            report.check(any("seinfo=default" in p for p in problems), rel + " seapp twin",
                         "seinfo=default refused: " + next((p for p in problems
                                                           if "seinfo=default" in p), ""),
                         "the entry with seinfo=default passed")
        check_twins(report, rel, by, app_ctx)
        if nontreble.ok:
            oracle = Oracle(nontreble.policy)
            try:
                ctx = platform_domain_context(path, "system_app")
                for what, s, t, c, p, _ in accesses(ctx, daemon_setting(NON_TREBLE)):
                    v, why = oracle.ask(s, t, c, p)
                    report.check(v == "ALLOW", rel + " non-treble", "%s %s: ALLOW" % (s, what),
                                 "%s %s: %s" % (s, what, v), why)
            finally:
                oracle.close()


# --------------------------------------------------------------------------------------------
# The deployment matrix (--matrix): every way to deploy the app, measured

AID_SYSTEM, AID_RADIO, APP_UID = 1000, 1001, 10149
# (deployment, the platform domain or the levelFrom of the shipped entry, uid of the process)
DEPLOYMENTS = (
    ("system app (sharedUserId system)", "system_app", AID_SYSTEM),
    ("privileged app (/system/priv-app)", "priv_app", APP_UID),
    ("platform-signed app", "platform_app", APP_UID),
    ("as uid radio (sharedUserId phone)", "radio", AID_RADIO),
    ("vendor's own app domain, levelFrom=none (shipped)", "none", APP_UID),
    ("vendor's own app domain, levelFrom=user", "user", APP_UID),
    ("vendor's own app domain, levelFrom=all", "all", APP_UID),
)
CORE = ("system_app", "priv_app", "platform_app", "radio")
AIDS = {"radio": AID_RADIO, "system": AID_SYSTEM}


def rc_socket(path):
    """(mode, owner uid, group gid) of the rild-oem socket line of an .rc file."""
    with open(path) as f:
        m = re.search(r"^\s*socket\s+rild-oem\s+stream\s+(\d+)\s+(\w+)\s+(\w+)", f.read(), re.M)
    return int(m.group(1), 8), AIDS[m.group(2)], AIDS[m.group(3)]


def dac_write(sock, uid):
    """Whether a process of this uid (and its own gid; an app's supplementary groups are never
    radio or system) may write the socket."""
    mode, owner, group = sock
    if uid == owner:
        return bool(mode & 0o200)
    if uid == group:
        return bool(mode & 0o020)
    return bool(mode & 0o002)


def matrix(args, platforms, defines):
    work = os.path.join(args.work, "matrix")
    os.makedirs(work, exist_ok=True)
    with open(APP_SEAPP) as f:
        entry = read_entry(f.read())
    tmp = tempfile.mkdtemp(dir=work)
    # The socket's type comes from sepolicy/vendor, compiled beside these.
    core = os.path.join(tmp, "core")
    os.makedirs(core)
    with open(os.path.join(core, "core_apps.te"), "w") as f:
        for d in CORE:
            f.write("unix_socket_connect(%s, rild_oem, %s)\n" % (d, DAEMON))
    reuse = os.path.join(tmp, "reuse")
    os.makedirs(reuse)
    with open(os.path.join(reuse, "labels.te"), "w") as f:
        f.write("allow rsu_simlock_app rild_socket:sock_file write;\n"
                "allow rsu_simlock_app socket_device:sock_file write;\n")
    hatch = os.path.join(tmp, "hatch")
    os.makedirs(hatch)
    with open(os.path.join(hatch, "hatch.te"), "w") as f:
        f.write("typeattribute %s socket_between_core_and_vendor_violators;\n" % DAEMON)

    compiles = []
    for rel, path in platforms:
        compiles += [
            Compile(rel + "-treble-vendor", path, [SHIPPED], True, work, defines),
            Compile(rel + "-treble-core", path, [SHIPPED, core, reuse], True, work, defines),
            Compile(rel + "-treble-hatch", path, [NON_TREBLE, hatch], True, work, defines),
            Compile(rel + "-nontreble-all", path, [SHIPPED, core], False, work, defines),
        ]
        if rel == "android-15":
            no_api = dict(defines)
            no_api.pop("target_board_api_level", None)
            compiles.append(Compile(rel + "-without-board-api-level", path, [SHIPPED], True, work,
                                    no_api))
            compiles.append(Compile(rel + "-board-api-level-202404", path, [SHIPPED], True, work,
                                    dict(defines, target_board_api_level="202404")))
    start = time.monotonic()
    run_all(compiles, args.jobs)
    print("-- %d compiles in %.1f s" % (len(compiles), time.monotonic() - start))
    by = {c.label: c for c in compiles}
    open_sock = rc_socket(os.path.join(SHIPPED, "rild-oem.rc"))
    closed_sock = rc_socket(os.path.join(NON_TREBLE, "rild-oem.rc"))

    def dac(uid):
        return "%s / %s" % ("yes" if dac_write(open_sock, uid) else "no",
                            "yes" if dac_write(closed_sock, uid) else "no")

    def asked(oracle, ctx):
        return "; ".join("%s: %s" % (w, oracle.ask(s, t, c, p)[0])
                         for w, s, t, c, p, _ in accesses(ctx))

    def refused(comp, prefix, path):
        v = [x for x in comp.violations() if x[2].startswith(prefix)]
        return "refused: %s line %s" % (short(v[0][1], path), v[0][0]) if v else "passes"

    rows = []
    for rel, path in platforms:
        tc, hc, nc, vc = (by[rel + "-treble-core"], by[rel + "-treble-hatch"],
                          by[rel + "-nontreble-all"], by[rel + "-treble-vendor"])
        for c in (tc, hc, nc, vc):
            if not c.ok and not c.violations():
                raise SystemExit("check-sepolicy: %s failed for another reason:\n%s" % (c.label, c.log))
        for name, dom, uid in DEPLOYMENTS:
            ctx = (platform_domain_context(path, dom) if dom in CORE
                   else app_context(dict(entry, levelFrom=dom)))
            domain = ctx.split(":")[2]
            for treble in (True, False):
                comp = (vc if domain == entry["domain"] else tc) if treble else nc
                never = refused(comp, "allow %s " % domain, path)
                mls = "-"
                if never == "passes":
                    oracle = Oracle(comp.policy)
                    try:
                        mls = asked(oracle, ctx)
                    finally:
                        oracle.close()
                rows.append((rel, "full Treble" if treble else "no full Treble", name, ctx,
                             dac(uid), never, mls))
        for t in ("rild_socket", "socket_device"):
            rows.append((rel, "full Treble", "vendor's own app domain writing %s" % t, "", "",
                         refused(tc, "allow rsu_simlock_app %s:" % t, path), "-"))
        verdicts = "-"
        if hc.ok:
            oracle = Oracle(hc.policy)
            try:
                verdicts = asked(oracle, platform_domain_context(path, "system_app"))
            finally:
                oracle.close()
        rows.append((rel, "full Treble", "system app + typeattribute rild "
                     "socket_between_core_and_vendor_violators", platform_domain_context(path, "system_app"),
                     dac(AID_SYSTEM), "passes" if hc.ok else refused(hc, "allow", path), verdicts))
        for suffix, what in (("-without-board-api-level", "without target_board_api_level"),
                             ("-board-api-level-202404", "target_board_api_level=202404")):
            nb = by.get(rel + suffix)
            if nb is not None:
                lines = [l for l in nb.log.strip().splitlines() if "ERROR" in l or "m4:" in l]
                rows.append((rel, "full Treble", "shipped, " + what, "", "",
                             "compiles" if nb.ok else "fails: " + (lines[0] if lines else nb.log.strip())
                             .replace("m4: m4:", "m4: ").replace(path + "/", "")[-140:], "-"))
    print("DAC: write with the shipped mode 0666 radio system / with 0660 radio system")
    print("| release | device | deployment | context | DAC 0666 / 0660 | checkpolicy (neverallow) |"
          " audit2why (TE and MLS) |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s |" % " | ".join(r))
    shutil.rmtree(tmp)
    return EXIT_OK


USAGE = """usage: scripts/%(prog)s [--require] [--matrix] [--android-tree TREE]... [--platform-root DIR]
       [--define NAME=VALUE]... [--jobs N] [--work DIR]

Checks the device policy in sepolicy/ against the platform's own SELinux policy of Android 10, 14
and 15: each compiled with it by checkpolicy (no neverallow broken), the app's accesses asked of
the compiled policy with the context its seapp_contexts entry gives, every verdict proved by a
doctored twin that must fail (docs/integration.md).

  --require             a missing platform policy is a failure, not a skip (CI)
  --matrix              every deployment of the app measured, as a table (docs/integration.md)
  --android-tree TREE   also against TREE/system/sepolicy (repeatable)
  --platform-root DIR   the folders android-10, android-14, android-15 are in DIR (default
                        ../shared/platform-sepolicy, or $RSU_PLATFORM_SEPOLICY)
  --define NAME=VALUE   one more m4 define, or another value for one (repeatable)
  --jobs N              compiles at a time (default: the cores this process may use, at most 4)
  --work DIR            compiled policies and logs (default build/sepolicy)

Exit codes: 0 every check passed; 1 a check failed, a tool is missing, or with --require a
platform policy is missing; 2 usage; 77 skipped: no platform policy here (or, without --require,
a release missing), said on stdout, never a pass.
Needs checkpolicy, m4, python3-selinux and setools (scripts/install-deps.sh --sepolicy)."""


class Args:
    def __init__(self):
        self.platform_root = os.environ.get(
            "RSU_PLATFORM_SEPOLICY",
            os.path.join(os.path.dirname(REPO), "shared", "platform-sepolicy"))
        self.android_tree, self.define = [], []
        self.require = self.matrix = False
        self.jobs = min(4, len(os.sched_getaffinity(0)))
        self.work = os.path.join(REPO, "build", "sepolicy")


def parse_args(argv, prog):
    """The project's scripts' command line: --help on stdout; an unknown option, a missing value or
    an argument named on stderr with exit 2, before anything is done."""
    def refuse(text):
        print("%s: %s" % (prog, text), file=sys.stderr)
        print(USAGE.split("\n\n")[0] % {"prog": prog}, file=sys.stderr)
        sys.exit(EXIT_USAGE)

    args = Args()
    valued = {"--android-tree": "android_tree", "--platform-root": "platform_root",
              "--define": "define", "--jobs": "jobs", "--work": "work"}
    i = 0
    while i < len(argv):
        a = argv[i]
        name, eq, value = a.partition("=")
        if a in ("-h", "--help"):
            print(USAGE % {"prog": prog})
            sys.exit(EXIT_OK)
        elif a == "--require":
            args.require = True
        elif a == "--matrix":
            args.matrix = True
        elif name in valued:
            if not eq:
                i += 1
                if i == len(argv):
                    refuse("%s needs a value" % name)
                value = argv[i]
            attr = valued[name]
            if attr == "jobs":
                if not value.isdigit() or int(value) < 1:
                    refuse("--jobs needs a count of 1 or more, not %r" % value)
                args.jobs = int(value)
            elif attr == "define":
                if "=" not in value:
                    refuse("--define needs NAME=VALUE, not %r" % value)
                args.define.append(value)
            elif isinstance(getattr(args, attr), list):
                getattr(args, attr).append(value)
            else:
                setattr(args, attr, value)
        elif a.startswith("-"):
            refuse("unknown option: %s" % a)
        else:
            refuse("takes no argument: %s" % a)
        i += 1
    return args


def main():
    args = parse_args(sys.argv[1:], os.environ.get("RSU_CHECK_SEPOLICY_PROG",
                                                  os.path.basename(sys.argv[0])))

    defines = dict(DEFINES)
    for d in args.define:
        k, v = d.split("=", 1)
        defines[k] = v
    for tool in ("m4", "checkpolicy"):
        if shutil.which(tool) is None:
            print("check-sepolicy: %s is missing (scripts/install-deps.sh --sepolicy)" % tool,
                  file=sys.stderr)
            return EXIT_FAIL
    try:
        import selinux.audit2why  # noqa: F401
        import setools  # noqa: F401
    except ImportError as e:
        print("check-sepolicy: %s (scripts/install-deps.sh --sepolicy; run with /usr/bin/python3)"
              % e, file=sys.stderr)
        return EXIT_FAIL

    platforms, missing = platforms_from(args)
    for rel, path in missing:
        print("check-sepolicy: no platform policy %s at %s" % (rel, path),
              file=sys.stderr if args.require else sys.stdout)
    if missing and args.require:
        return EXIT_FAIL
    if not platforms:
        print("check-sepolicy: SKIPPED: no platform policy to check against (exit %d); "
              "--platform-root DIR or --android-tree TREE names one" % EXIT_SKIP)
        return EXIT_SKIP
    os.makedirs(args.work, exist_ok=True)
    if args.matrix:
        return matrix(args, platforms, defines)
    report = Report()
    ci_checks(args, platforms, defines, report)
    checked = ", ".join(rel for rel, _ in platforms)
    if report.failures:
        print("check-sepolicy: %d check(s) FAILED against %s" % (len(report.failures), checked))
        return EXIT_FAIL
    if missing:
        print("check-sepolicy: passed against %s; SKIPPED %s (not here)"
              % (checked, ", ".join(r for r, _ in missing)))
        return EXIT_SKIP
    print("check-sepolicy: every check passed against %s" % checked)
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
