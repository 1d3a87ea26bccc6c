#!/usr/bin/python
"""A stand-in for ansible.windows.win_copy on this machine (tests only): the host is the
controller, so the file is copied where it is. Made executable: it stands for a program."""
import os
import shutil

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={"src": {"type": "path"}, "dest": {"type": "str"}})
    dest = module.params["dest"].replace("\\", "/")
    shutil.copyfile(module.params["src"], dest)
    os.chmod(dest, 0o755)
    module.exit_json(changed=True, dest=module.params["dest"])


if __name__ == "__main__":
    main()
