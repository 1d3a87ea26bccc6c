#!/usr/bin/python
"""A stand-in for ansible.windows.win_stat on this machine (tests only): exists and size."""
import os

from ansible.module_utils.basic import AnsibleModule


def main():
    module = AnsibleModule(argument_spec={"path": {"type": "str"},
                                          "get_checksum": {"type": "bool", "default": True}},
                           supports_check_mode=True)
    path = module.params["path"]
    if not os.path.exists(path):
        module.exit_json(changed=False, stat={"exists": False})
    module.exit_json(changed=False, stat={"exists": True, "size": os.path.getsize(path)})


if __name__ == "__main__":
    main()
