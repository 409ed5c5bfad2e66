"""The interactive viewer: ``python -m quillray7.view scene.json`` renders a scene file
progressively and shows it on a page served on 127.0.0.1 (see docs/viewer.md).

The render loop (render_loop.RenderLoop) owns the library's instance on a thread of its own; the
HTTP server (server.ViewerServer) reads its frames and posts it commands (commands.py).
"""
