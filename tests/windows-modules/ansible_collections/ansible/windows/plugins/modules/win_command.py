#!/usr/bin/python
"""A stand-in for ansible.windows.win_command on this machine (tests only): the role's fixed
command lines "cmd.exe /d /c PROGRAM ARGUMENTS > FILE" and "cmd.exe /d /c COMMAND && COMMAND"
run by sh in the folder chdir, their programs taken from there, then from Windows' own: tar,
whose "tar -a -c -f NAME.zip FOLDER" zips FOLDER as Windows' tar (bsdtar) does, entries named
from the current folder. A file (not a folder) the command leaves in the folder is also given
the name FOLDER\\FILE, the path a Windows task names it by, for the tasks that are not stood in
for (slurp, fetch)."""
import os
import subprocess
import sys
import tempfile

from ansible.module_utils.basic import AnsibleModule

PREFIX = "cmd.exe /d /c "
# Windows' tar, for what the role asks of it: a zip of a folder, by the name's suffix (-a).
TAR = """import os, sys, zipfile
if sys.argv[1:4] != ["-a", "-c", "-f"] or len(sys.argv) != 6 or not sys.argv[4].endswith(".zip"):
    sys.exit("tar: only -a -c -f NAME.zip FOLDER is stood in for")
with zipfile.ZipFile(sys.argv[4], "w", zipfile.ZIP_DEFLATED) as archive:
    for folder, _, names in os.walk(sys.argv[5]):
        archive.write(folder)
        for name in names:
            archive.write(os.path.join(folder, name))
"""


def main():
    module = AnsibleModule(argument_spec={"_raw_params": {"type": "str"},
                                          "chdir": {"type": "str"}})
    command, folder = module.params["_raw_params"], module.params["chdir"].replace("\\", "/")
    if not command.startswith(PREFIX):
        module.fail_json(msg=f"not a command line of the role: {command}")
    with tempfile.TemporaryDirectory(prefix="windows-") as windows:
        with open(os.path.join(windows, "tar"), "w") as tar:
            tar.write(f"#!{sys.executable}\n{TAR}")
        os.chmod(os.path.join(windows, "tar"), 0o755)
        done = subprocess.run(["sh", "-c", command[len(PREFIX):]], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, PATH=os.pathsep.join(
                                  [folder, windows, os.environ["PATH"]])))
    for name in os.listdir(folder):
        if not os.path.isdir(os.path.join(folder, name)) and \
                not os.path.lexists(f"{folder}\\{name}"):
            os.link(os.path.join(folder, name), f"{folder}\\{name}")
    module.exit_json(changed=True, rc=done.returncode, stdout=done.stdout, stderr=done.stderr,
                     failed=done.returncode != 0)


if __name__ == "__main__":
    main()
