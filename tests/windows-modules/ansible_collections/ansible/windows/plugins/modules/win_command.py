#!/usr/bin/python
"""A stand-in for ansible.windows.win_command on this machine (tests only): the role's fixed
command line "cmd.exe /d /c PROGRAM ARGUMENTS > FILE" run by sh in the folder chdir, its
programs taken from there. A file the command leaves in the folder is also given the name
FOLDER\\FILE, the path a Windows task names it by, for the tasks that are not stood in for
(slurp)."""
import os
import subprocess

from ansible.module_utils.basic import AnsibleModule

PREFIX = "cmd.exe /d /c "


def main():
    module = AnsibleModule(argument_spec={"_raw_params": {"type": "str"},
                                          "chdir": {"type": "str"}})
    command, folder = module.params["_raw_params"], module.params["chdir"].replace("\\", "/")
    if not command.startswith(PREFIX):
        module.fail_json(msg=f"not a command line of the role: {command}")
    done = subprocess.run(["sh", "-c", command[len(PREFIX):]], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"]))
    for name in os.listdir(folder):
        if not os.path.exists(f"{folder}\\{name}"):
            os.link(os.path.join(folder, name), f"{folder}\\{name}")
    module.exit_json(changed=True, rc=done.returncode, stdout=done.stdout, stderr=done.stderr,
                     failed=done.returncode != 0)


if __name__ == "__main__":
    main()
