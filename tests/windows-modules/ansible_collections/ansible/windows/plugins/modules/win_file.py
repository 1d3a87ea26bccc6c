#!/usr/bin/python
"""A stand-in for ansible.windows.win_file on this machine (tests only): state absent removes
a folder and the files named FOLDER\\NAME beside it (win_command's)."""
import glob
import os
import shutil

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={"path": {"type": "str"}, "state": {"type": "str"}})
    path = module.params["path"]
    if module.params["state"] != "absent":
        module.fail_json(msg="only state=absent is stood in for")
    shutil.rmtree(path, ignore_errors=True)
    for name in glob.glob(glob.escape(path) + "\\*"):
        os.unlink(name)
    module.exit_json(changed=True, path=path)


if __name__ == "__main__":
    main()
