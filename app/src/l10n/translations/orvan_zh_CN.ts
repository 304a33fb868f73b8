<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>AppLocalizations</name>
    <message>
        <source>Orvan</source>
        <translation>Orvan加速器</translation>
    </message>
    <message>
        <source>Orvan could not start.</source>
        <translation>Orvan加速器无法启动。</translation>
    </message>
    <message>
        <source>No valid server</source>
        <translation>没有可用线路</translation>
    </message>
    <message>
        <source>Get device id failed.</source>
        <translation>获取设备ID失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确认</translation>
    </message>
    <message>
        <source>Show window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>Stop service</source>
        <translation>停止加速</translation>
    </message>
    <message>
        <source>Start service</source>
        <translation>开启加速</translation>
    </message>
    <message>
        <source>Choose view</source>
        <translation>选择线路</translation>
    </message>
    <message>
        <source>Exit app</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>The system keyring is not available: your sign-in is kept only until Orvan quits.</source>
        <translation>系统钥匙串不可用：登录信息只保留到 Orvan 退出为止。</translation>
    </message>
    <message>
        <source>This desktop&apos;s proxy settings cannot be changed by Orvan: set applications to use 127.0.0.1:7890 (HTTP or SOCKS5).</source>
        <translation>Orvan 无法更改此桌面的代理设置：请将应用程序的代理设为 127.0.0.1:7890（HTTP 或 SOCKS5）。</translation>
    </message>
    <!-- home page -->
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>连接中</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Disconnecting</source>
        <translation>正在断开</translation>
    </message>
    <message>
        <source>Wrong</source>
        <translation>出错了</translation>
    </message>
    <message>
        <source>Select area</source>
        <translation>请选择线路</translation>
    </message>
    <message>
        <source>Need disconnect the VPN</source>
        <translation>请先断开连接</translation>
    </message>
    <message>
        <source>Website navigation</source>
        <translation>网址导航</translation>
    </message>
    <!-- home shell, splash and account header -->
    <message>
        <source>Home</source>
        <comment>tab title</comment>
        <translation>Orvan加速器</translation>
    </message>
    <message>
        <source>Mine</source>
        <comment>tab title</comment>
        <translation>个人中心</translation>
    </message>
    <message>
        <source>Home</source>
        <comment>tab label</comment>
        <translation>加速</translation>
    </message>
    <message>
        <source>Mine</source>
        <comment>tab label</comment>
        <translation>我的</translation>
    </message>
    <message>
        <source>User: </source>
        <translation>用户: </translation>
    </message>
    <message>
        <source>Choose area</source>
        <translation>线路选择</translation>
    </message>
    <message>
        <source>Global</source>
        <translation>全局模式</translation>
    </message>
    <message>
        <source>Speed will slow because of global modal, Are you sure?</source>
        <translation>确定要开启全局模式，
这样访问本地网络会慢的哦？</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Switch</source>
        <translation>切换</translation>
    </message>
    <message>
        <source>ModifyPassword</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>ResumeAccount</source>
        <translation>恢复本机权益</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>手动更新</translation>
    </message>
    <message>
        <source>Contact</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Remember Me</source>
        <translation>记住Orvan</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言设置</translation>
    </message>
    <message>
        <source>Startup</source>
        <translation>开机启动</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
    <message>
        <source>URL:</source>
        <translation>更新网址：</translation>
    </message>
    <message>
        <source>Get url from service</source>
        <translation>咨询客服获取到的地址</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>用户：</translation>
    </message>
    <message>
        <source>Please input username.</source>
        <translation>请输入用户账号</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Please input password.</source>
        <translation>请输入用户密码</translation>
    </message>
    <message>
        <source>New password:</source>
        <translation>新密码：</translation>
    </message>
    <message>
        <source>Please input new password.</source>
        <translation>请输入新密码</translation>
    </message>
    <message>
        <source>Are you sure to resume account?</source>
        <translation>确定要恢复本机权益？</translation>
    </message>
    <message>
        <source>Launch at login could not be changed; the switch shows what is set now.</source>
        <translation>开机启动设置失败，开关显示的是当前实际状态。</translation>
    </message>
    <message>
        <source>The service answered without an account; nothing was changed. Please try again.</source>
        <translation>服务未返回账号信息，未做任何更改，请稍后重试。</translation>
    </message>
</context>
</TS>
