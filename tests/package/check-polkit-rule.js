// The polkit rule of the clients' package, run against a stand-in of
// polkit's rule interface: who may manage which unit.
//   node check-polkit-rule.js RULES_FILE
"use strict";
const fs = require("fs");
const vm = require("vm");

const rules = [];
const polkit = {
    Result: { YES: "yes", NO: "no", NOT_HANDLED: null },
    addRule: (f) => rules.push(f),
};
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), { polkit });
if (rules.length !== 1) throw new Error(`expected one rule, found ${rules.length}`);

function decide(id, unit, verb, groups) {
    // For pkexec's action the unit column holds the command line.
    const action = { id, lookup: (k) => ({ unit, verb, command_line: unit })[k] };
    const subject = { isInGroup: (g) => groups.includes(g) };
    return rules[0](action, subject);
}

const manage = "org.freedesktop.systemd1.manage-units";
const cases = [
    [manage, "NVAppService.service", "start", ["castra-admin"], "yes"],
    [manage, "NVAppService.service", "stop", ["users", "castra-admin"], "yes"],
    [manage, "NVLogService.service", "restart", ["castra-admin"], "yes"],
    [manage, "NVLogService.service", "start", ["users"], null],
    [manage, "ssh.service", "stop", ["castra-admin"], null],
    [manage, "NVAppService.service", "enable", ["castra-admin"], null],
    [manage, "NVAppService.service", "mask", ["castra-admin"], null],
    ["org.freedesktop.systemd1.manage-unit-files", "NVAppService.service", "start", ["castra-admin"], null],
    ["org.castra.svc.config", "/usr/bin/castra-svc config-get", "", ["castra-admin"], "yes"],
    ["org.castra.svc.config", "/usr/bin/castra-svc config-put", "", ["castra-admin"], "yes"],
    ["org.castra.svc.config", "/usr/bin/castra-svc config-put", "", ["users"], null],
    ["org.castra.svc.config", "/usr/bin/castra-svc start ssh", "", ["castra-admin"], null],
    ["org.castra.svc.config", "/usr/bin/castra-svc config-get extra", "", ["castra-admin"], null],
];
let failed = 0;
for (const [id, unit, verb, groups, want] of cases) {
    const got = decide(id, unit, verb, groups);
    if (got !== want) {
        console.error(`${id} ${unit} ${verb} [${groups}]: ${got}, expected ${want}`);
        failed++;
    }
}
if (failed) process.exit(1);
console.log("polkit rule ok");
